// The built `orvan-fwupdate update-all --watch` (a station) against simulators that come and go:
// a device there at the start and one plugged in later are both updated; a device unplugged and
// plugged in again on the same port name is updated again, locally (a link the test points at
// the new simulator) and behind the real ser2net; a device that failed is tried again when it
// comes back and completes; a port that another program holds for a while is outwaited, not
// reported; SIGINT ends the station with the table of every run and update-all's exit code,
// SIGTERM and SIGHUP with their own codes; on a terminal each port keeps its line under a count
// of the runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "device_simulator.h"
#include "image/image_builder.h"
#include "support/port_holder_process_pty.h"
#include "support/ser2net_server_pty.h"
#include "support/simulator_devices_pty.h"
#include "support/temp_dir.h"
#include "support/terminal_screen.h"
#include "support/tool_process_pty.h"

namespace orvan {
namespace {

namespace fs = std::filesystem;
using test::StartDevice;
using test::ToolProcess;
using test::Uploads;

const sim::Fault kSubBlockUnanswered{sim::FaultPoint::BlockAck, sim::FaultKind::Silence, "KRU", 1,
                                     0};
const std::vector<std::string> kEveryPart = {"KSU", "KRU", "USG", "VUD"};

std::vector<std::uint8_t> Image() {
  ImageSpec spec;
  for (auto* section : {&spec.main, &spec.sub, &spec.gps}) {
    SectionSpec s;
    s.data = MakePatternData(1500, 105);
    s.version = 105;
    *section = s;
  }
  spec.sound = MakeSoundData(3072, 105);
  return BuildImage(spec);
}

// `name` leads to the device's pseudo-terminal from now on, as a port name does to the device
// plugged in there.
void PointAt(const std::string& name, const sim::DeviceSimulator& device) {
  fs::remove(name);
  fs::create_symlink(device.PortPath(), name);
}

// The device behind `name` is unplugged: it stops, and the name goes with it. The
// pseudo-terminal's number is free for another test's device at once, which the name (or a port
// server opening it) would lead to otherwise.
void Unplug(const std::string& name, sim::DeviceSimulator& device) {
  device.Stop();
  fs::remove(name);
}

// A line of standard error that begins so.
std::function<bool(const std::string&)> Begins(const std::string& prefix) {
  return [prefix](const std::string& line) { return line.rfind(prefix, 0) == 0; };
}

// The table's rows: port and result of each.
std::vector<std::pair<std::string, std::string>> TableRows(const std::string& out) {
  std::istringstream table(out);
  std::string header;
  std::getline(table, header);
  EXPECT_EQ(header.rfind("PORT", 0), 0U) << out;
  std::vector<std::pair<std::string, std::string>> rows;
  for (std::string line; std::getline(table, line);) {
    std::istringstream row(line);
    std::string port, model, before, after, result;
    row >> port >> model >> before >> after >> result;
    rows.emplace_back(port, result);
  }
  return rows;
}

// SIGTERM and SIGHUP (a service manager, a terminal that went) end the station with 143 and 129,
// with two devices in their runs and a log, and with no device at all; the table still comes.
TEST(UpdateAllStation, SigtermAndSighupEndItWithTheirOwnCodes) {
  test::TempDir dir;
  const std::string image = dir.Write("fw.bin", Image());
  for (const int signal : {SIGTERM, SIGHUP}) {
    for (const int devices : {2, 0}) {
      SCOPED_TRACE("signal " + std::to_string(signal) + ", devices " + std::to_string(devices));
      std::vector<std::unique_ptr<sim::DeviceSimulator>> running;
      std::vector<std::string> args = {"update-all", image, "--watch", "--log", dir.File("log")};
      for (int i = 0; i < devices; ++i) {
        sim::SimConfig config;
        config.expectedImagePath = image;
        config.pacing = true;  // runs of some seconds: the signal comes in their midst
        running.push_back(std::make_unique<sim::DeviceSimulator>(config));
        std::string error;
        ASSERT_TRUE(running.back()->Start(&error)) << error;
        args.insert(args.end(), {"--port", running.back()->PortPath()});
      }
      if (devices == 0) {
        args.insert(args.end(), {"--port", dir.File("nothing-here")});
      }
      ToolProcess tool(args);
      if (devices > 0) {
        ASSERT_TRUE(tool.WaitForLine(
            1, [](const std::string& line) { return line.find(": UI") != std::string::npos; },
            static_cast<std::size_t>(devices)))
            << tool.Err();
      } else {
        ASSERT_TRUE(tool.WaitForLine(1, Begins("station: 0 completed"))) << tool.Err();
      }
      tool.Signal(signal);
      EXPECT_EQ(tool.Finish(), 128 + signal) << tool.Out() << tool.Err();
    }
  }
}

TEST(UpdateAllStation, EveryPlugGetsARunAndAFailedDeviceIsTriedAgain) {
  test::TempDir dir;
  const std::string image = dir.Write("fw.bin", Image());
  const std::string first = dir.File("first");
  const std::string later = dir.File("later");  // nothing there at the start
  auto firstDevice = StartDevice(image);
  PointAt(first, *firstDevice);

  ToolProcess tool({"update-all", image, "--watch", "--port", first, "--port", later});
  const std::string firstCompleted = first + ": Update completed! (";
  ASSERT_TRUE(tool.WaitForLine(1, Begins(firstCompleted))) << tool.Err();
  const auto laterDevice = StartDevice(image);
  PointAt(later, *laterDevice);
  ASSERT_TRUE(tool.WaitForLine(1, Begins(later + ": Update completed! ("))) << tool.Err();

  // Unplugged, then a device that stops answering in its Sub section, then a sound one.
  Unplug(first, *firstDevice);
  ASSERT_TRUE(tool.WaitForLine(1, Begins(first + ": gone"))) << tool.Err();
  const auto faulty = StartDevice(image, {kSubBlockUnanswered});
  PointAt(first, *faulty);
  ASSERT_TRUE(tool.WaitForLine(1, Begins(first + ": U P D A T E  F A I L E D"))) << tool.Err();
  Unplug(first, *faulty);
  ASSERT_TRUE(tool.WaitForLine(1, Begins(first + ": gone"), 2)) << tool.Err();
  firstDevice = StartDevice(image);
  PointAt(first, *firstDevice);
  ASSERT_TRUE(tool.WaitForLine(1, Begins(firstCompleted), 2)) << tool.Err();
  ASSERT_TRUE(tool.WaitForLine(1, Begins("station: 3 completed, 1 failed, 0 updating")))
      << tool.Err();

  tool.Signal(SIGINT);
  // Ctrl-C is the station's normal end: the exit code is update-all's over all runs, 1 for the
  // one that failed.
  EXPECT_EQ(tool.Finish(), 1) << tool.Err();
  using Rows = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(
      TableRows(tool.Out()),
      (Rows{{first, "completed"}, {later, "completed"}, {first, "failed"}, {first, "completed"}}))
      << tool.Out();
  // Each plug got one run: the device left plugged in was not updated again.
  EXPECT_EQ(Uploads(*laterDevice), kEveryPart);
  EXPECT_EQ(Uploads(*faulty), (std::vector<std::string>{"KSU", "KRU(cut)"}));
  EXPECT_EQ(Uploads(*firstDevice), kEveryPart);
}

TEST(UpdateAllStation, ARemoteDeviceIsUpdatedAgainWhenItComesBackBehindSer2net) {
  test::TempDir dir;
  const std::string image = dir.Write("fw.bin", Image());
  const std::string served = dir.File("served");  // what ser2net opens at each connection
  auto device = StartDevice(image);
  PointAt(served, *device);
  test::Ser2netServer server;
  std::string error;
  ASSERT_TRUE(server.Start(served, &error)) << error;
  const std::string port = server.PortName();

  ToolProcess tool({"update-all", image, "--watch", "--json", "--port", port});
  const std::string completed = port + ": Update completed! (";
  ASSERT_TRUE(tool.WaitForLine(1, Begins(completed))) << tool.Err();
  Unplug(served, *device);  // the server cannot open the device any more
  ASSERT_TRUE(tool.WaitForLine(1, Begins(port + ": gone"))) << tool.Err() << server.Log();
  const auto next = StartDevice(image);
  PointAt(served, *next);
  ASSERT_TRUE(tool.WaitForLine(1, Begins(completed), 2)) << tool.Err() << server.Log();

  tool.Signal(SIGINT);
  EXPECT_EQ(tool.Finish(), 0) << tool.Err();
  const auto rows = nlohmann::json::parse(tool.Out());
  ASSERT_EQ(rows.size(), 2U) << tool.Out();
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("port"), port);
    EXPECT_EQ(row.at("result"), "completed");
  }
  EXPECT_EQ(Uploads(*device), kEveryPart);
  EXPECT_EQ(Uploads(*next), kEveryPart);
}

// On a terminal each port keeps one line, a run after a replug reuses it, and the last line
// counts the runs.
TEST(UpdateAllStation, OnATerminalEachPortKeepsOneLineUnderWhichTheRunsAreCounted) {
  test::TempDir dir;
  const std::string image = dir.Write("fw.bin", Image());
  const std::string first = dir.File("first");
  const std::string later = dir.File("later");
  auto firstDevice = StartDevice(image);
  PointAt(first, *firstDevice);

  ToolProcess tool({"update-all", image, "--watch", "--port", first, "--port", later},
                   test::OnTerminal{});
  // The screen holds a line that begins so.
  const auto shows = [&tool](const std::string& begin) {
    return tool.WaitForText(1, [&begin](const std::string& bytes) {
      const std::vector<std::string> screen = test::TerminalScreen(bytes);
      return std::any_of(screen.begin(), screen.end(),
                         [&begin](const std::string& line) { return line.rfind(begin, 0) == 0; });
    });
  };
  const std::string firstLine = first + "  ";  // both names are as long
  const std::string laterLine = later + "  ";
  ASSERT_TRUE(shows(firstLine + "Update completed! (")) << tool.Err();
  const auto laterDevice = StartDevice(image);
  PointAt(later, *laterDevice);
  ASSERT_TRUE(shows(laterLine + "Update completed! (")) << tool.Err();
  Unplug(first, *firstDevice);
  ASSERT_TRUE(tool.WaitForText(1, [](const std::string& bytes) {
    return bytes.find("; gone: the next device here is updated") != std::string::npos;
  })) << tool.Err();
  firstDevice = StartDevice(image);
  PointAt(first, *firstDevice);
  ASSERT_TRUE(shows("3 completed, 0 failed, 0 updating")) << tool.Err();

  tool.Signal(SIGINT);
  EXPECT_EQ(tool.Finish(), 0) << tool.Err();
  const std::vector<std::string> screen = test::TerminalScreen(tool.Err());
  ASSERT_EQ(screen.size(), 3U) << tool.Err();
  EXPECT_EQ(screen[0].rfind(firstLine + "Update completed! (", 0), 0U) << screen[0];
  EXPECT_EQ(screen[1].rfind(laterLine + "Update completed! (", 0), 0U) << screen[1];
  EXPECT_EQ(screen[2], "3 completed, 0 failed, 0 updating; Ctrl-C ends and shows the table");
  EXPECT_EQ(TableRows(tool.Out()).size(), 3U) << tool.Out();
}

// A modem manager that probes a new port holds it for a moment: the station waits for it to let
// go (a line when it is taken, one when it is free), then updates the device; no row says the
// port was in use.
TEST(UpdateAllStation, APortHeldForAWhileIsOutwaited) {
  test::TempDir dir;
  const std::string image = dir.Write("fw.bin", Image());
  const auto device = StartDevice(image);
  auto hog = std::make_unique<test::PortHolderProcess>(device->PortPath(), "port-hog", true);
  ASSERT_TRUE(hog->Holding());

  ToolProcess tool({"update-all", image, "--watch", "--port", device->PortPath()});
  const std::string line = device->PortPath() + ": ";
  ASSERT_TRUE(tool.WaitForLine(1, Begins(line + "waiting: Serial port " + device->PortPath() +
                                         " is in use by another program, port-hog")))
      << tool.Err();
  hog.reset();
  ASSERT_TRUE(tool.WaitForLine(1, Begins(line + "Update completed! ("))) << tool.Err();
  tool.Signal(SIGINT);
  EXPECT_EQ(tool.Finish(), 0) << tool.Err();
  using Rows = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(TableRows(tool.Out()), (Rows{{device->PortPath(), "completed"}})) << tool.Out();
  EXPECT_NE(tool.Err().find(line + "free again: waiting for the device\n"), std::string::npos);
  EXPECT_EQ(Uploads(*device), kEveryPart);
}

}  // namespace
}  // namespace orvan
