// A program that opens the device's port during a run, on a machine with as many processes as a
// desktop (400 others with 20 descriptors each) and every core busy: a visitor that reads and
// writes nothing (a terminal program opened by mistake, a modem manager's probe) and a second
// copy of the tool. A visitor that leaves again never breaks the run; one still there at the
// run's next conversation is waited for (and the progress says so); one that stays fails the run
// with the port in use, named. A look at every process's open files takes long on such a machine:
// it must never sit between the device's beacon and its answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "device_simulator.h"
#include "image/image_builder.h"
#include "support/command_run.h"
#include "support/port_holder_process_pty.h"
#include "support/process_crowd_pty.h"
#include "support/temp_dir.h"
#include "support/tool_process_pty.h"
#include "support/wait_until.h"

namespace orvan {
namespace {

using test::PortHolderProcess;
using test::ToolProcess;
using test::WaitUntil;

constexpr int kCrowd = 400;
constexpr int kDescriptorsEach = 20;
// Today's fault showed in 2 of 6 runs with a visitor and 2 of 4 with a second tool: enough
// rounds that a fault of that rate is all but sure to show.
constexpr int kRounds = 8;
// Waiting for a visitor fails every time or never: a few rounds show it.
constexpr int kWaitRounds = 3;

// Main large enough that a paced run sends it for some seconds; the other parts small.
std::vector<std::uint8_t> VisitedImage() {
  ImageSpec spec;
  spec.modelCode = 3;
  spec.main = PatternSection(16 * 1024, 105, 1);
  spec.sub = PatternSection(1500, 105, 2);
  spec.gps = PatternSection(700, 105, 3);
  spec.sound = MakeSoundData(4096, 105);
  return BuildImage(spec);
}

class PortVisitorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    crowd_ = new test::ProcessCrowd(kCrowd, kDescriptorsEach, static_cast<int>(cores));
  }
  static void TearDownTestSuite() {
    delete crowd_;
    crowd_ = nullptr;
  }

  void SetUp() override {
    ASSERT_GE(crowd_->Started(), kCrowd) << "the machine would not start the crowd";
    image_ = dir_.Write("image.bin", VisitedImage());
  }

  // A device at older versions than the image (every part goes), bytes paced as on a real line.
  std::unique_ptr<sim::DeviceSimulator> StartDevice() const {
    sim::SimConfig config;
    config.expectedImagePath = image_;
    config.mainVersion = config.subVersion = config.gpsVersion = 100;
    config.pacing = true;
    auto device = std::make_unique<sim::DeviceSimulator>(config);
    std::string error;
    EXPECT_TRUE(device->Start(&error)) << error;
    return device;
  }

  std::unique_ptr<ToolProcess> StartUpdate(const std::string& port, bool json = false) const {
    std::vector<std::string> args = {"update", image_, "--wait", "10", "--port", port};
    if (json) {
      args.push_back("--json");
    }
    return std::make_unique<ToolProcess>(args);
  }

  // The Main section is on its way (its blocks take seconds): its command word came.
  static bool MainUnderWay(const sim::DeviceSimulator& device) {
    return WaitUntil([&] {
      const std::vector<std::string> commands = device.Stats().commands;
      return std::find(commands.begin(), commands.end(), "KSU") != commands.end();
    });
  }

  static void ExpectEveryPartWhole(const sim::DeviceSimulator& device, const ToolProcess& tool) {
    const std::vector<sim::ReceivedUpload> uploads = device.Uploads();
    ASSERT_EQ(uploads.size(), 4U) << tool.Err();
    for (const sim::ReceivedUpload& upload : uploads) {
      EXPECT_TRUE(upload.endAcknowledged && upload.checkedAgainstImage && upload.matchesImage)
          << upload.command;
    }
    EXPECT_EQ(device.Stats().protocolErrors, 0U) << ::testing::PrintToString(device.Stats().errors);
  }

  static test::ProcessCrowd* crowd_;
  test::TempDir dir_;
  std::string image_;
};

test::ProcessCrowd* PortVisitorTest::crowd_ = nullptr;

// A visitor still there when the run's next conversation begins: the run waits, says for whom,
// and goes on once the visitor has let go.
TEST_F(PortVisitorTest, AVisitorIsWaitedForAndTheRunGoesOn) {
  for (int round = 0; round < kWaitRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto device = StartDevice();
    const std::string port = device->PortPath();
    const auto tool = StartUpdate(port);
    ASSERT_TRUE(MainUnderWay(*device)) << tool->Err();
    {
      PortHolderProcess visitor(port, "port-visitor", false);
      ASSERT_TRUE(visitor.Holding());
      const std::string waiting = "waiting for port-visitor (pid " + std::to_string(visitor.Pid()) +
                                  ") to let go of " + port;
      ASSERT_TRUE(tool->WaitForLine(
          1, [&](const std::string& line) { return line.find(waiting) != std::string::npos; }))
          << "no \"" << waiting << "\" in:\n"
          << tool->Err();
    }
    EXPECT_EQ(tool->Finish(), 0) << tool->Err();
    ExpectEveryPartWhole(*device, *tool);
  }
}

// A visitor that opens the port for two seconds while Main goes out and leaves again, and a
// second copy of the tool started during the run (refused: the port is in use): the run
// completes whole every time.
TEST_F(PortVisitorTest, AShortVisitAndASecondToolNeverBreakTheRun) {
  for (int round = 0; round < kRounds; ++round) {
    const bool secondTool = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + (secondTool ? ", second tool" : ", visitor"));
    const auto device = StartDevice();
    const std::string port = device->PortPath();
    const auto tool = StartUpdate(port);
    ASSERT_TRUE(MainUnderWay(*device)) << tool->Err();
    if (secondTool) {
      const test::CommandRun second = test::RunCommand(
          dir_, test::ShellQuote(ORVAN_FWUPDATE_EXE) + " update " + test::ShellQuote(image_) +
                    " --wait 1 --port " + test::ShellQuote(port));
      EXPECT_EQ(second.exitCode, 6) << second.out << second.err;
    } else {
      PortHolderProcess visitor(port, "port-visitor", false);
      ASSERT_TRUE(visitor.Holding());
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    EXPECT_EQ(tool->Finish(), 0) << tool->Err();
    ExpectEveryPartWhole(*device, *tool);
  }
}

// A visitor that stays: the run waits five seconds at its next conversation, then fails with
// the port in use, naming the program, the phase and what was sent.
TEST_F(PortVisitorTest, AVisitorThatStaysFailsTheRunWithThePortInUse) {
  const auto device = StartDevice();
  const std::string port = device->PortPath();
  const auto tool = StartUpdate(port, /*json=*/true);
  ASSERT_TRUE(MainUnderWay(*device)) << tool->Err();
  PortHolderProcess visitor(port, "port-visitor", false);
  ASSERT_TRUE(visitor.Holding());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tool->Finish(), 6) << tool->Out() << tool->Err();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const nlohmann::json result = nlohmann::json::parse(tool->Out(), nullptr, false);
  ASSERT_TRUE(result.is_object()) << tool->Out();
  EXPECT_EQ(result.value("result", ""), "port_in_use") << tool->Out();
  ASSERT_TRUE(result["failure"].is_object()) << tool->Out();
  EXPECT_EQ(result["failure"].value("device", ""), "port_in_use") << tool->Out();
  EXPECT_EQ(result["failure"].value("phase", ""), "sub") << tool->Out();
  EXPECT_NE(tool->Err().find("port-visitor (pid " + std::to_string(visitor.Pid()) + ")"),
            std::string::npos)
      << tool->Err();
  EXPECT_EQ(result["sent"], nlohmann::json::array({"main"})) << tool->Out();
}

}  // namespace
}  // namespace orvan
