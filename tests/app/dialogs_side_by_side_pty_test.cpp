// Two dialogs open on one simulated device, as a second click on the icon makes them: the
// other dialog's detection cycles keep the port for a moment every 200 ms. Start waits out
// such a short hold of another program; a longer one ends the run with a box that names the
// port and the program holding it. Another program holding the port is played by a child
// process that takes the lock the tool takes, so that when it holds and lets go is up to the
// test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/controls.h"
#include "app/dialog_core.h"
#include "device_simulator.h"
#include "protocol/texts.h"
#include "serial/byte_trace.h"
#include "serial/protocol.h"
#include "support/port_holder_process_pty.h"
#include "support/port_sharing_image.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace orvan {
namespace {

using test::WaitUntil;

// The opens of one dialog's port: how many were refused, and a call when the port is first
// opened at the exchange rate (its run has found the device and keeps the port from then on).
class PortOpens : public ByteTrace {
 public:
  void OnBytes(Direction, const std::uint8_t*, std::size_t, std::uint32_t) override {}
  void OnOpen(const char*, std::uint32_t baud, LinkResult result, std::uint32_t) override {
    std::function<void()> call;
    {
      std::lock_guard lock(mutex_);
      refused_ += result == LinkOk ? 0 : 1;
      if (baud == wire::kExchangeBaud && onExchange_) {
        call = std::exchange(onExchange_, nullptr);
      }
    }
    if (call) {
      call();
    }
  }
  int Refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  void OnFirstExchangeOpen(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    onExchange_ = std::move(call);
  }

 private:
  mutable std::mutex mutex_;
  int refused_ = 0;
  std::function<void()> onExchange_;
};

class DialogsSideBySideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.Write("image.bin", test::PortSharingImage());

    sim::SimConfig config;
    config.expectedImagePath = image_;
    config.mainVersion = config.subVersion = config.gpsVersion = 100;
    device_ = std::make_unique<sim::DeviceSimulator>(config);
    std::string error;
    ASSERT_TRUE(device_->Start(&error)) << error;
  }
  void TearDown() override { device_->Stop(); }

  // A dialog on the simulator's port, started in a folder of its own whose settings name the
  // image.
  std::unique_ptr<DialogCore> OpenDialog(test::RecordingView& view, const test::TempDir& folder,
                                         bool detection) const {
    std::ofstream(folder.File("Orvan Aulo FW Update Tool.ini"))
        << "[latest_file]\r\nFILE_PATH=" << image_ << "\r\nFILE_NAME=image.bin\r\n";
    DialogOptions options;
    options.ports = {device_->PortPath()};
    options.currentDirectory = folder.path().string();
    options.startDetection = detection;
    auto dialog = std::make_unique<DialogCore>(view, options);
    dialog->OnInitDialog();
    return dialog;
  }

  test::TempDir dir_;
  std::string image_;
  std::unique_ptr<sim::DeviceSimulator> device_;
};

// The run's Start meets the port held by another program and gets it once that program lets
// go. The second dialog beside it keeps detecting: while the run holds the port it shows
// "Detecting device..", never "Device detected!".
TEST_F(DialogsSideBySideTest, StartWaitsOutAShortHoldAndTheOtherDialogDetectsNothingMeanwhile) {
  std::optional<test::PortHolderProcess> holder;
  holder.emplace(device_->PortPath(), "port-hog", /*lock=*/true);
  ASSERT_TRUE(holder->Holding());
  const test::TempDir otherFolder;
  test::RecordingView otherView;
  const auto other = OpenDialog(otherView, otherFolder, /*detection=*/true);

  const test::TempDir folder;
  test::RecordingView view;
  const auto dialog = OpenDialog(view, folder, /*detection=*/false);
  PortOpens opens;
  dialog->state().port.SetTrace(&opens);
  std::size_t otherTextsBeforeHold = 0;
  opens.OnFirstExchangeOpen(
      [&] { otherTextsBeforeHold = otherView.TextsOf(ctl::kDeviceStatus).size(); });
  std::vector<std::string> otherTextsDuringHold;
  view.SetMessageHook([&](const std::string&) {
    const std::vector<std::string> texts = otherView.TextsOf(ctl::kDeviceStatus);
    otherTextsDuringHold.assign(texts.begin() + static_cast<std::ptrdiff_t>(otherTextsBeforeHold),
                                texts.end());
  });

  dialog->OnStartFwUpdate();
  ASSERT_TRUE(WaitUntil([&] { return opens.Refused() > 0; })) << "the run never met the hold";
  holder.reset();
  const std::optional<UpdateReport> report = dialog->updater().Wait();
  other->Shutdown();
  dialog->state().port.SetTrace(nullptr);

  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->message, text::kUpdateCompleted);
  EXPECT_EQ(PartNames(report->sent), (std::vector<std::string>{"main", "sub", "gps", "sound"}));
  const std::vector<sim::ReceivedUpload> uploads = device_->Uploads();
  ASSERT_EQ(uploads.size(), 4U);
  for (const sim::ReceivedUpload& upload : uploads) {
    EXPECT_TRUE(upload.matchesImage && upload.endAcknowledged) << upload.command;
  }
  EXPECT_TRUE(device_->Stats().errors.empty());

  EXPECT_FALSE(otherTextsDuringHold.empty()) << "the other dialog's detection did not go on";
  for (const std::string& status : otherTextsDuringHold) {
    EXPECT_EQ(status, text::kDetecting);
  }
}

// A hold that outlasts the wait: the box names the port and the program that holds it, not the
// failure text with its cable advice; nothing reached the device, and the controls come back
// as after any end of a run.
TEST_F(DialogsSideBySideTest, ALongerHoldEndsTheRunWithABoxNamingThePortAndItsHolder) {
  const test::PortHolderProcess holder(device_->PortPath(), "port-hog", /*lock=*/true);
  ASSERT_TRUE(holder.Holding());
  const test::TempDir folder;
  test::RecordingView view;
  const auto dialog = OpenDialog(view, folder, /*detection=*/false);
  view.Clear();

  dialog->OnStartFwUpdate();
  const std::optional<UpdateReport> report = dialog->updater().Wait();

  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->result, UpdateReport::Result::Failed);
  const std::string words = "Serial port " + device_->PortPath() +
                            " is in use by another program, port-hog (pid " +
                            std::to_string(holder.Pid()) +
                            "): close that program or wait until it is done, then try again";
  EXPECT_EQ(view.Messages(), (std::vector<std::string>{words}));
  EXPECT_TRUE(report->sent.Empty());
  EXPECT_EQ(device_->Stats().beaconAnswers, 0U);
  EXPECT_TRUE(device_->Stats().commands.empty());

  const std::vector<std::string> calls = view.Described();
  const std::vector<std::string> end(calls.end() - std::min<std::ptrdiff_t>(6, calls.size()),
                                     calls.end());
  EXPECT_EQ(end, (std::vector<std::string>{"text -1 ", "pos 0", "message " + words,
                                           "enable 1002 on", "enable 1000 on", "close on"}));
}

}  // namespace
}  // namespace orvan
