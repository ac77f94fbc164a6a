// The built `orvan-fwupdate update --log` and `update-all --log` against device simulators:
// the records of 8 devices of two processes appending to one file at once are whole lines, a
// run killed among its devices leaves only whole lines, a version after the run that is not the
// image's is said and recorded without changing the result, and a log that cannot be opened
// stops the command before any device is touched.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device_simulator.h"
#include "image/image_builder.h"
#include "crypto/sha256.h"
#include "support/command_run.h"
#include "support/text_lines.h"

extern char** environ;

namespace orvan {
namespace {

using Json = nlohmann::json;

// Main, Sub and GPS at `version`; `subData` changes the Sub section's bytes alone.
std::vector<std::uint8_t> Image(std::uint16_t version = 105, std::uint16_t subData = 105,
                                std::size_t sectionSize = 1500) {
  ImageSpec spec;
  for (auto* section : {&spec.main, &spec.sub, &spec.gps}) {
    SectionSpec s;
    s.data = MakePatternData(sectionSize, section == &spec.sub ? subData : version);
    s.version = version;
    *section = s;
  }
  spec.sound = MakeSoundData(3072, version);
  return BuildImage(spec);
}

std::string Tool() {
  return test::ShellQuote(ORVAN_FWUPDATE_EXE);
}

std::unique_ptr<sim::DeviceSimulator> StartDevice(const std::string& expectedImage,
                                                  bool paced = false) {
  sim::SimConfig config;
  config.expectedImagePath = expectedImage;
  config.pacing = paced;
  auto device = std::make_unique<sim::DeviceSimulator>(config);
  std::string error;
  EXPECT_TRUE(device->Start(&error)) << error;
  return device;
}

std::string PortOptions(const std::vector<std::unique_ptr<sim::DeviceSimulator>>& devices,
                        std::size_t from, std::size_t to) {
  std::string options;
  for (std::size_t i = from; i < to; ++i) {
    options += " --port " + test::ShellQuote(devices[i]->PortPath());
  }
  return options;
}

using test::Lines;

// Every line of the log parsed; a line that is not JSON fails the test.
std::vector<Json> Records(const std::string& log) {
  const std::string text = test::ReadText(log);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the log ends in a cut line";
  std::vector<Json> records;
  for (const std::string& line : Lines(text)) {
    const Json record = Json::parse(line, nullptr, false);
    EXPECT_FALSE(record.is_discarded()) << "not a whole JSON line: " << line;
    if (!record.is_discarded()) {
      records.push_back(record);
    }
  }
  return records;
}

// The program started through the shell as a child of its own, its pid the program's.
pid_t Spawn(const std::string& commandLine) {
  const std::string line = "exec " + commandLine;
  const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ),
            0);
  return pid;
}

int ExitCodeOf(pid_t pid) {
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two processes, four devices each, one log; the log already ends in a line cut short (as a
// power loss leaves it), which must not swallow the first new record.
TEST(UpdateLog, EightDevicesOfTwoProcessesGiveWholeLines) {
  test::TempDir dir;
  const std::vector<std::uint8_t> bytes = Image();
  const std::string image = dir.Write("fw.bin", bytes);
  const std::string log = dir.File("updates.log");
  { std::ofstream(log, std::ios::binary) << "{\"time\":\"2026-01-01T00:00:00.000Z\",\"res"; }
  std::vector<std::unique_ptr<sim::DeviceSimulator>> devices;
  for (int i = 0; i < 8; ++i) {
    devices.push_back(StartDevice(image));
  }
  const std::string common = Tool() + " update-all " + test::ShellQuote(image) + " --log " +
                             test::ShellQuote(log) + " --wait 30 --json";
  const pid_t first =
      Spawn(common + PortOptions(devices, 0, 4) + " >" + test::ShellQuote(dir.File("1.out")) +
            " 2>" + test::ShellQuote(dir.File("1.err")));
  const pid_t second =
      Spawn(common + PortOptions(devices, 4, 8) + " >" + test::ShellQuote(dir.File("2.out")) +
            " 2>" + test::ShellQuote(dir.File("2.err")));
  // A device may fail on a machine so busy that its simulator misses a deadline: its record is
  // a line all the same. Whole lines, one per device, are what this test is about.
  for (const pid_t process : {first, second}) {
    const int exitCode = ExitCodeOf(process);
    EXPECT_TRUE(exitCode == 0 || exitCode == 1) << exitCode;
  }

  const std::vector<std::string> lines = Lines(test::ReadText(log));
  ASSERT_EQ(lines.size(), 9u) << test::ReadText(log);
  EXPECT_EQ(lines[0], "{\"time\":\"2026-01-01T00:00:00.000Z\",\"res");
  std::set<std::string> ports;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const Json record = Json::parse(lines[i], nullptr, false);
    ASSERT_FALSE(record.is_discarded()) << lines[i];
    ports.insert(record.value("port", ""));
    EXPECT_EQ(record["command"], "update-all");
    EXPECT_EQ(record["image_sha256"], Sha256Hex(bytes.data(), bytes.size()));
    EXPECT_EQ(record["image_size"], bytes.size());
    EXPECT_EQ(record["before"], Json({{"main", "100"}, {"sub", "100"}, {"gps", "100"}}));
    if (record["result"] == "completed") {
      EXPECT_EQ(record["versions_match_image"], true);
      EXPECT_EQ(record["after"], Json({{"main", "105"}, {"sub", "105"}, {"gps", "105"}}));
      EXPECT_EQ(record["sent"], Json({"main", "sub", "gps", "sound"}));
    } else {
      EXPECT_EQ(record["result"], "failed") << lines[i];
    }
    const std::string time = record.value("time", "");
    EXPECT_TRUE(time.size() == 24 && time.back() == 'Z') << time;
  }
  std::set<std::string> expected;
  for (const auto& device : devices) {
    expected.insert(device->PortPath());
  }
  EXPECT_EQ(ports, expected);
}

// Waits until the file at `path` holds something, woken by the changes in its folder.
bool WaitUntilNotEmpty(const std::string& path, std::chrono::seconds limit) {
  const int watch = inotify_init1(IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  EXPECT_GE(inotify_add_watch(watch, std::filesystem::path(path).parent_path().c_str(),
                              IN_CREATE | IN_MODIFY),
            0);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool grown = false;
  for (;;) {
    struct stat status {};
    grown = stat(path.c_str(), &status) == 0 && status.st_size > 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (grown || left.count() <= 0) {
      break;
    }
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      [[maybe_unused]] const ssize_t got = read(watch, events, sizeof events);
    }
  }
  close(watch);
  return grown;
}

// SIGKILL while devices are still being updated: the records written so far are whole lines,
// and the next run's record follows as a whole line too.
TEST(UpdateLog, AKilledRunLeavesOnlyWholeLines) {
  test::TempDir dir;
  // Sections of 32 KiB: a paced device takes seconds to take them, a quick one a moment.
  const std::string image = dir.Write("fw.bin", Image(105, 105, 32 * 1024));
  const std::string log = dir.File("updates.log");
  // Four quick devices end first; four paced ones are still in their runs.
  std::vector<std::unique_ptr<sim::DeviceSimulator>> devices;
  for (int i = 0; i < 8; ++i) {
    devices.push_back(StartDevice(image, i >= 4));
  }
  const pid_t run =
      Spawn(Tool() + " update-all " + test::ShellQuote(image) + " --log " + test::ShellQuote(log) +
            " --wait 30" + PortOptions(devices, 0, 8) + " >/dev/null 2>&1");
  // Killed once the first record is there.
  EXPECT_TRUE(WaitUntilNotEmpty(log, std::chrono::seconds(60)));
  ASSERT_EQ(kill(run, SIGKILL), 0);
  int waitStatus = 0;
  ASSERT_EQ(waitpid(run, &waitStatus, 0), run);
  EXPECT_TRUE(WIFSIGNALED(waitStatus)) << "the run ended before the kill: nothing was tested";
  const std::vector<Json> records = Records(log);
  EXPECT_GE(records.size(), 1u);
  EXPECT_LT(records.size(), 8u) << "every device had ended: the kill came too late";

  const auto next = StartDevice(image);
  const test::CommandRun again = test::RunCommand(
      dir, Tool() + " update " + test::ShellQuote(image) + " --log " + test::ShellQuote(log) +
               " --port " + test::ShellQuote(next->PortPath()));
  EXPECT_TRUE(again.exitCode == 0 || again.exitCode == 1) << again.err;  // a record either way
  const std::vector<Json> after = Records(log);
  ASSERT_EQ(after.size(), records.size() + 1);
  EXPECT_EQ(after.back()["command"], "update");
  EXPECT_EQ(after.back()["port"], next->PortPath());
}

// Under a file-size limit (ulimit -f) that falls inside the record, the write is short and is
// cut back as at a full disk, to the whole line before it; the run keeps its own exit code
// instead of ending by SIGXFSZ (153 from the shell).
TEST(UpdateLog, AFileSizeLimitCutsTheRecordBackAndTheRunKeepsItsExitCode) {
  test::TempDir dir;
  const std::string image = dir.Write("fw.bin", Image());
  const std::string before = std::string(300, 'x') + "\n";
  const std::string log = dir.Write("updates.log", {before.begin(), before.end()});
  const auto device = StartDevice(image);
  // 512-byte blocks (POSIX sh): the limit is 512 bytes, and a record is longer than the rest.
  const std::string line = "ulimit -f 1 && exec " + Tool() + " update " + test::ShellQuote(image) +
                           " --log " + test::ShellQuote(log) + " --port " +
                           test::ShellQuote(device->PortPath()) + " >/dev/null 2>/dev/null";
  const int status = std::system(line.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "153: ended by SIGXFSZ";
  EXPECT_EQ(device->Uploads().size(), 4u);
  EXPECT_EQ(test::ReadText(log), before) << "the cut record was left behind";
}

// The device takes every part whole but reports a Sub version other than the image's after the
// run (it was given other Sub bytes to expect, so it keeps its own): standard error and the
// record say so, the result and the exit code stay "completed" and 0.
TEST(UpdateLog, AVersionAfterTheRunThatIsNotTheImagesIsSaidAndRecorded) {
  test::TempDir dir;
  const std::string image = dir.Write("fw.bin", Image());
  const std::string otherSub = dir.Write("other-sub.bin", Image(105, 106));
  const std::string log = dir.File("updates.log");
  struct Case {
    const char* command;
    const char* out;   // what standard output begins with
    std::string line;  // what standard error says, after the port's prefix in update-all
  };
  const std::string said = "after the update the device reports Sub 1.00, the image has 1.05";
  const Case cases[] = {
      {"update", "Update completed!\n", "orvan-fwupdate: " + said + "\n"},
      {"update-all", "PORT", "Update completed! ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A run needs to complete to be compared. On a machine so busy that the simulator misses a
    // deadline it fails instead (exit 1): such a run is tried again with a new device.
    test::CommandRun run;
    for (int attempt = 0; attempt < 3 && (attempt == 0 || run.exitCode == 1); ++attempt) {
      const auto device = StartDevice(otherSub);
      run = test::RunCommand(dir, Tool() + " " + c.command + " " + test::ShellQuote(image) +
                                      " --log " + test::ShellQuote(log) + " --port " +
                                      test::ShellQuote(device->PortPath()));
    }
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
    const std::size_t at = run.err.find(c.line);
    ASSERT_NE(at, std::string::npos) << run.err;
    if (std::string(c.command) == "update-all") {
      // On the device's own result line, after its time.
      const std::size_t end = run.err.find('\n', at);
      EXPECT_NE(run.err.substr(at, end - at).find("); " + said), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.err.find("reports Main"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("reports GPS"), std::string::npos) << run.err;
    const std::vector<Json> records = Records(log);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()["command"], c.command);
    EXPECT_EQ(records.back()["result"], "completed");
    EXPECT_EQ(records.back()["versions_match_image"], false);
    EXPECT_EQ(records.back()["after"], Json({{"main", "105"}, {"sub", "100"}, {"gps", "105"}}));
  }
}

// A FIFO, a folder, a file in a missing folder, a symbolic link (to a file, or to none yet):
// exit 2 with the reason, before the image is read or the device touched, and what a link names
// is never written or made; and a device that is not found is a record of its own.
TEST(UpdateLog, ALogThatCannotBeOpenedStopsBeforeAnyDeviceAndNotDetectedIsRecorded) {
  test::TempDir dir;
  const std::string image = dir.Write("fw.bin", Image());
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto device = StartDevice(image);
  struct Case {
    const char* name;
    std::string log;
    const char* reason;
  };
  const std::string kept = "keep me\n";
  const std::string target = dir.Write("someone-elses.txt", {kept.begin(), kept.end()});
  const std::string linkToFile = dir.File("link-to-file.log");
  const std::string linkToNone = dir.File("link-to-none.log");
  ASSERT_EQ(symlink(target.c_str(), linkToFile.c_str()), 0);
  ASSERT_EQ(symlink(dir.File("made-by-link").c_str(), linkToNone.c_str()), 0);
  const char* kLink = "it is a symbolic link; name the file itself";
  const Case cases[] = {
      {"a FIFO", fifo, "it is a FIFO, not a regular file"},
      {"a folder", dir.path().string(), "it is a folder"},
      {"a missing folder", dir.File("none/updates.log"), "No such file or directory"},
      {"a link to a file", linkToFile, kLink},
      {"a link to no file", linkToNone, kLink},
  };
  for (const char* command : {" update ", " update-all "}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + c.name);
      const test::CommandRun run = test::RunCommand(
          dir, Tool() + command + test::ShellQuote(image) + " --log " + test::ShellQuote(c.log) +
                   " --port " + test::ShellQuote(device->PortPath()));
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_NE(run.err.find("cannot open log file \"" + c.log + "\": " + c.reason),
                std::string::npos)
          << run.err;
    }
  }
  EXPECT_TRUE(device->Stats().commands.empty()) << "the device was spoken to";
  EXPECT_EQ(test::ReadText(target), kept);
  EXPECT_FALSE(std::filesystem::exists(dir.File("made-by-link")));

  const std::string log = dir.File("updates.log");
  const test::CommandRun missing = test::RunCommand(
      dir, Tool() + " update " + test::ShellQuote(image) + " --wait 0 --log " +
               test::ShellQuote(log) + " --port " + test::ShellQuote(dir.File("no-such-port")));
  EXPECT_EQ(missing.exitCode, 5) << missing.err;
  const std::vector<Json> records = Records(log);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["result"], "not_detected");
  EXPECT_EQ(records[0]["before"], nullptr);
  EXPECT_EQ(records[0]["versions_match_image"], nullptr);
}

}  // namespace
}  // namespace orvan
