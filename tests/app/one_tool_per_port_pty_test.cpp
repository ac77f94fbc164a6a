// Two tools on one simulated device: an `orvan-fwupdate update` run keeps the port from the
// search that finds the device to its end, across the closes and reopens between its
// conversations. Another run, or the dialog's detection loop, finds the port in use for the
// whole run and never talks to the device in between, so the device sees exactly the
// conversations of a run on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <thread>

#include "app/controls.h"
#include "app/dialog_core.h"
#include "device_simulator.h"
#include "protocol/texts.h"
#include "support/command_run.h"
#include "support/port_sharing_image.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace orvan {
namespace {

using test::CommandRun;
using test::ShellQuote;
using test::TempDir;
using test::WaitUntil;

// Everything the device took from one run: conversations in order and the data they carried.
struct DeviceRecord {
  std::vector<std::string> commands;
  std::uint32_t beaconAnswers = 0;
  std::vector<std::string> uploads;  // command, blocks, whole-and-matching, ended
  std::vector<std::string> errors;
  std::uint32_t abandoned = 0;

  static DeviceRecord Of(const sim::DeviceSimulator& device) {
    const sim::SimStats stats = device.Stats();
    DeviceRecord record;
    record.commands = stats.commands;
    record.beaconAnswers = stats.beaconAnswers;
    record.errors = stats.errors;
    record.abandoned = stats.abandoned;
    for (const sim::ReceivedUpload& upload : device.Uploads()) {
      record.uploads.push_back(upload.command + " " + std::to_string(upload.announcedBlocks) +
                               (upload.matchesImage ? " matches" : " differs") +
                               (upload.endAcknowledged ? " ended" : " open") + " retries " +
                               std::to_string(upload.blockRetries));
    }
    return record;
  }
};

std::ostream& operator<<(std::ostream& out, const DeviceRecord& record) {
  out << "commands:";
  for (const std::string& command : record.commands) {
    out << " " << command;
  }
  out << "; beacon answers " << record.beaconAnswers << "; abandoned " << record.abandoned
      << "; uploads:";
  for (const std::string& upload : record.uploads) {
    out << " [" << upload << "]";
  }
  for (const std::string& error : record.errors) {
    out << "; error: " << error;
  }
  return out;
}

// `record` begins with what the device took from a run on its own: the same conversations and
// uploads, each whole and as the image holds it; anything after them came after that run.
void ExpectRunAloneFirst(DeviceRecord record, const DeviceRecord& alone) {
  SCOPED_TRACE(::testing::Message() << "the device took: " << record);
  EXPECT_TRUE(record.errors.empty());
  EXPECT_EQ(record.abandoned, 0U);
  ASSERT_GE(record.commands.size(), alone.commands.size());
  ASSERT_GE(record.uploads.size(), alone.uploads.size());
  record.commands.resize(alone.commands.size());
  record.uploads.resize(alone.uploads.size());
  EXPECT_EQ(record.commands, alone.commands);
  EXPECT_EQ(record.uploads, alone.uploads);
}

class OneToolPerPortTest : public ::testing::Test {
 protected:
  void SetUp() override { image_ = dir_.Write("image.bin", test::PortSharingImage()); }

  // A device that runs older versions than the image, so that a run sends every phase.
  std::unique_ptr<sim::DeviceSimulator> StartDevice() const {
    sim::SimConfig config;
    config.expectedImagePath = image_;
    config.mainVersion = config.subVersion = config.gpsVersion = 100;
    auto device = std::make_unique<sim::DeviceSimulator>(config);
    std::string error;
    EXPECT_TRUE(device->Start(&error)) << error;
    return device;
  }

  CommandRun Update(const TempDir& where, const std::string& port) const {
    return test::RunCommand(where, ShellQuote(ORVAN_FWUPDATE_EXE) + " update " +
                                       ShellQuote(image_) + " --port " + ShellQuote(port));
  }

  // What the device takes from a run that has the device to itself.
  DeviceRecord RunAlone() const {
    const auto device = StartDevice();
    const TempDir where;
    const CommandRun run = Update(where, device->PortPath());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    device->Stop();
    const DeviceRecord record = DeviceRecord::Of(*device);
    EXPECT_EQ(record.uploads.size(), 4U) << record;
    EXPECT_TRUE(record.errors.empty()) << record;
    return record;
  }

  TempDir dir_;
  std::string image_;
};

// A second run started while the first one runs: between the first run's conversations the
// port is closed, and without a lasting hold the second run would query the device there (and
// the first would fail). Runs are started again and again until the first ends, so that some
// start during such a gap.
TEST_F(OneToolPerPortTest, TwoRunsAtOnceOnlyTheFirstTalks) {
  const DeviceRecord alone = RunAlone();
  const auto device = StartDevice();
  const std::string port = device->PortPath();

  const TempDir firstDir;
  CommandRun first;
  std::atomic<bool> firstEnded{false};
  std::thread firstRun([&] {
    first = Update(firstDir, port);
    firstEnded = true;
  });
  // From the first beacon answer the first run has found the device, and keeps it.
  ASSERT_TRUE(WaitUntil([&] { return device->Stats().beaconAnswers > 0 || firstEnded; }));

  int latecomers = 0;
  const TempDir otherDir;
  do {
    const CommandRun other = Update(otherDir, port);
    ++latecomers;
    if (firstEnded) {
      break;  // it may have searched after the first run had ended; then it may talk
    }
    SCOPED_TRACE("run " + std::to_string(latecomers) + " started meanwhile:\n" + other.out +
                 other.err);
    EXPECT_EQ(other.exitCode, 6);
    EXPECT_NE(other.err.find(port + " is in use by another program"), std::string::npos);
    EXPECT_EQ(other.out.find("F A I L E D"), std::string::npos);
  } while (!firstEnded && !HasFailure());
  firstRun.join();
  device->Stop();

  EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_EQ(first.out, "Update completed!\n");
  // The device talked with the first run alone, byte for byte as with a run on its own (the
  // last run started meanwhile may have found the port free at the end and talked after it).
  ExpectRunAloneFirst(DeviceRecord::Of(*device), alone);
}

// The dialog, open on the same port while a run goes: its detection loop searches every 200 ms
// and finds the port in use until the run has ended; then it finds the device.
TEST_F(OneToolPerPortTest, TheDialogsDetectionLoopWaitsForARun) {
  const DeviceRecord alone = RunAlone();
  const auto device = StartDevice();
  const std::string port = device->PortPath();

  const TempDir runDir;
  CommandRun run;
  std::atomic<bool> runEnded{false};
  std::thread runThread([&] {
    run = Update(runDir, port);
    runEnded = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return device->Stats().beaconAnswers > 0 || runEnded; }));

  test::RecordingView view;
  DialogOptions options;
  options.ports = {port};
  options.currentDirectory = dir_.path().string();
  DialogCore dialog(view, options);
  dialog.OnInitDialog();
  runThread.join();
  const DeviceRecord duringRun = DeviceRecord::Of(*device);
  const std::vector<std::string> statusDuringRun = view.TextsOf(ctl::kDeviceStatus);

  // After the run the loop gets the port and reads the device's versions.
  EXPECT_TRUE(
      WaitUntil([&] { return view.Text(ctl::kDeviceStatus) == std::string(text::kDetected); }));
  dialog.Shutdown();
  device->Stop();

  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "Update completed!\n");
  // Until the run ended the device heard the run alone, byte for byte as with no dialog open
  // (the loop may have begun its own search in the moment between the run's end and the
  // snapshot).
  ExpectRunAloneFirst(duringRun, alone);
  for (const std::string& status : statusDuringRun) {
    EXPECT_NE(status, text::kDetected) << "the loop found the device during the run";
  }
}

}  // namespace
}  // namespace orvan
