// The built `orvan-fwupdate` stopped by SIGINT, SIGTERM and SIGHUP: against the paced
// simulator, a signal in each phase ends the run between blocks with exit 130 and one line of
// what was sent whole, partly and not at all; the device saw no block cut short; a signal
// during the wait for the device ends it at once with the signal's exit code; a SIGINT that
// the parent ignored stays ignored; `update-all` shows its devices as interrupted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "device_simulator.h"
#include "image/image_builder.h"
#include "pseudo_terminal.h"
#include "support/json_lines.h"
#include "support/temp_dir.h"
#include "support/tool_process_pty.h"

namespace orvan {
namespace {

using Json = nlohmann::json;
using test::JsonLines;

using Tool = test::ToolProcess;

// Nobody keeps the port: a program that locks it as the tool does gets it.
bool PortIsFree(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return locked;
}

constexpr std::size_t kBigBlocks = 48;  // about two seconds on the paced line, in any phase

// An image whose `big` part has many blocks and the others one or two each, all of version
// 105, so every part goes to a simulator that runs version 100.
std::vector<std::uint8_t> Image(std::string_view big) {
  ImageSpec spec;
  const std::pair<std::string_view, std::optional<SectionSpec>*> sections[] = {
      {"main", &spec.main}, {"sub", &spec.sub}, {"gps", &spec.gps}};
  for (const auto& [part, section] : sections) {
    SectionSpec s;
    s.data = MakePatternData(part == big ? kBigBlocks * 512 : 100, 7);
    s.version = 105;
    *section = s;
  }
  spec.sound = MakeSoundData(big == "sound" ? kBigBlocks / 2 * 1024 : 2048, 105);
  return BuildImage(spec);
}

std::unique_ptr<sim::DeviceSimulator> PacedDevice(const std::string& image) {
  sim::SimConfig config;
  config.expectedImagePath = image;
  config.pacing = true;
  auto device = std::make_unique<sim::DeviceSimulator>(config);
  std::string error;
  EXPECT_TRUE(device->Start(&error)) << error;
  return device;
}

// The progress event that shows the phase with at least two of its blocks written: the run is
// in the middle of its data.
std::function<bool(const std::string&)> InTheMiddleOf(const std::string& phase) {
  const std::uint64_t twoBlocks = phase == "Sound data" ? 2 * 1025 : 2 * 515;
  return [phase, twoBlocks](const std::string& line) {
    const Json event = Json::parse(line);
    return event.at("event") == "progress" && event.at("phase") == phase &&
           event.at("bytes_sent").get<std::uint64_t>() >= twoBlocks;
  };
}

TEST(Interrupt, SigintInEachPhaseStopsBetweenBlocksAndSaysWhatWasSent) {
  const struct {
    const char* big;
    const char* phase;
    std::vector<std::string> sent;
    const char* line;
  } cases[] = {
      {"main",
       "UI",
       {"main"},
       "interrupted during Main: Main partly sent, Sub, GPS and sound data not sent; update the "
       "device again"},
      {"sub",
       "RD",
       {"main", "sub"},
       "interrupted during Sub: Main sent whole, Sub partly sent, GPS and sound data not sent; "
       "update the device again"},
      {"gps",
       "GPS",
       {"main", "sub", "gps"},
       "interrupted during GPS: Main and Sub sent whole, GPS partly sent, sound data not sent; "
       "update the device again"},
      {"sound",
       "Sound data",
       {"main", "sub", "gps", "sound"},
       "interrupted during the sound data: Main, Sub and GPS sent whole, sound data partly sent; "
       "update the device again"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    const std::string image = dir.Write(std::string(c.big) + ".bin", Image(c.big));
    const auto device = PacedDevice(image);
    Tool tool({"update", image, "--progress=json", "--port", device->PortPath()});
    ASSERT_TRUE(tool.WaitForLine(0, InTheMiddleOf(c.phase))) << tool.Out() << tool.Err();
    tool.Signal(SIGINT);
    EXPECT_EQ(tool.Finish(), 130) << tool.Err();

    const std::vector<Json> lines = JsonLines(tool.Out());
    ASSERT_GE(lines.size(), 2U);
    const Json& phaseEnd = lines[lines.size() - 2];
    EXPECT_EQ(phaseEnd.at("event"), "phase_end");
    EXPECT_EQ(phaseEnd.at("phase"), c.phase);
    EXPECT_EQ(phaseEnd.at("outcome"), "interrupted");
    const Json& result = lines.back();
    EXPECT_EQ(result.at("event"), "result");
    EXPECT_EQ(result.at("result"), "interrupted");
    EXPECT_EQ(result.at("message"), c.line);
    EXPECT_EQ(result.at("sent"), Json(c.sent));

    // The parts before were taken whole, the interrupted one not; no block came in part.
    const std::vector<sim::ReceivedUpload> uploads = device->Uploads();
    ASSERT_EQ(uploads.size(), c.sent.size());
    for (std::size_t i = 0; i + 1 < uploads.size(); ++i) {
      EXPECT_TRUE(uploads[i].endAcknowledged && uploads[i].matchesImage) << uploads[i].command;
    }
    EXPECT_FALSE(uploads.back().endAcknowledged);
    EXPECT_GE(uploads.back().data.size(), 512U);
    EXPECT_EQ(device->Stats().tornBlocks, 0U);
    EXPECT_TRUE(PortIsFree(device->PortPath()));
  }
}

// While the tool waits for a device that never comes, each signal ends the wait at once with
// its own exit code; a SIGINT ignored by the parent changes nothing (the SIGTERM after it ends
// the wait).
TEST(Interrupt, SignalsDuringTheWaitEndItAtOnceAndAnIgnoredOneStaysIgnored) {
  const struct {
    const char* name;
    bool ignoreSigint;
    std::vector<int> signals;
    int exitCode;
  } cases[] = {
      {"SIGINT", false, {SIGINT}, 130},
      {"SIGTERM", false, {SIGTERM}, 143},
      {"SIGHUP", false, {SIGHUP}, 129},
      {"SIGINT ignored", true, {SIGINT, SIGTERM}, 143},
  };
  test::TempDir dir;
  const std::string image = dir.Write("fw.bin", Image("main"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Pty silentPort;  // a serial port where no device ever answers
    std::string error;
    ASSERT_TRUE(silentPort.Create(&error)) << error;
    const auto start = std::chrono::steady_clock::now();
    Tool tool({"update", image, "--trace", "--wait", "600", "--port", silentPort.path()},
              c.ignoreSigint);
    // The byte trace shows the search opening the port: the tool is waiting.
    ASSERT_TRUE(tool.WaitForLine(1, [](const std::string& line) {
      return line.find(" open ") != std::string::npos;
    })) << tool.Err();
    for (const int signal : c.signals) {
      tool.Signal(signal);
    }
    EXPECT_EQ(tool.Finish(), c.exitCode) << tool.Err();
    EXPECT_EQ(tool.Out(), "interrupted while waiting for the device: nothing was sent\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  }
}

TEST(Interrupt, UpdateAllShowsEachDeviceInterrupted) {
  test::TempDir dir;
  const std::string image = dir.Write("fw.bin", Image("main"));
  const auto first = PacedDevice(image);
  const auto second = PacedDevice(image);
  Tool tool(
      {"update-all", image, "--json", "--port", first->PortPath(), "--port", second->PortPath()});
  // Without a terminal each device's progress comes as "PORT: UI: 20%" lines: wait until both
  // are past their first tenth of the way.
  for (const auto* device : {first.get(), second.get()}) {
    const std::string prefix = device->PortPath() + ": UI: ";
    ASSERT_TRUE(tool.WaitForLine(1, [&](const std::string& line) {
      return line.rfind(prefix, 0) == 0 && line.back() == '%' && line != prefix + "0%";
    })) << tool.Err();
  }
  tool.Signal(SIGINT);
  EXPECT_EQ(tool.Finish(), 130) << tool.Err();

  const Json rows = Json::parse(tool.Out());
  ASSERT_EQ(rows.size(), 2U) << tool.Out();
  for (const Json& row : rows) {
    EXPECT_EQ(row.at("result"), "interrupted") << row;
    EXPECT_EQ(row.at("sent"), Json({"main"})) << row;
    EXPECT_EQ(row.at("message").get<std::string>().rfind("interrupted during Main: Main partly "
                                                         "sent",
                                                         0),
              0U)
        << row;
  }
  for (const auto* device : {first.get(), second.get()}) {
    EXPECT_EQ(device->Stats().tornBlocks, 0U);
    EXPECT_TRUE(PortIsFree(device->PortPath()));
  }
}

}  // namespace
}  // namespace orvan
