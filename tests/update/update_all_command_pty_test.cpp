// The built `orvan-fwupdate update-all` against several device simulators at once: each device
// gets exactly the conversation a single `update` gives it, a failing device leaves the others
// alone, a device plugged in while the ports are watched is taken, no device is updated twice,
// and a call that finds no device says so.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "device_simulator.h"
#include "image/image_builder.h"
#include "pseudo_terminal.h"
#include "support/command_run.h"
#include "support/fifo_watchdog.h"
#include "support/json_lines.h"
#include "support/port_holder_process_pty.h"
#include "support/simulator_devices_pty.h"
#include "support/terminal_screen.h"

namespace orvan {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::JsonLines;
using test::StartDevice;
using test::Uploads;

const sim::Fault kSubBlockUnanswered{sim::FaultPoint::BlockAck, sim::FaultKind::Silence, "KRU", 1,
                                     0};

std::vector<std::uint8_t> Image(std::uint16_t version = 105) {
  ImageSpec spec;
  for (auto* section : {&spec.main, &spec.sub, &spec.gps}) {
    SectionSpec s;
    s.data = MakePatternData(1500, version);
    s.version = version;
    *section = s;
  }
  spec.sound = MakeSoundData(3072, version);
  return BuildImage(spec);
}

std::string Tool() {
  return test::ShellQuote(ORVAN_FWUPDATE_EXE);
}

std::string PortOptions(const std::vector<std::string>& ports) {
  std::string options;
  for (const std::string& port : ports) {
    options += " --port " + test::ShellQuote(port);
  }
  return options;
}

// The command words a device received, in order: its whole conversation with the tool.
std::vector<std::string> Conversation(const sim::DeviceSimulator& device) {
  return device.Stats().commands;
}

// What `update` alone says to a device set up so: the conversation every device of
// `update-all` must get.
std::vector<std::string> SingleUpdateConversation(const test::TempDir& dir,
                                                  const std::string& image,
                                                  std::vector<sim::Fault> faults) {
  const auto device = StartDevice(image, std::move(faults));
  test::RunCommand(
      dir, Tool() + " update " + test::ShellQuote(image) + PortOptions({device->PortPath()}));
  device->Stop();
  return Conversation(*device);
}

// Runs the command line with standard error on a pseudo-terminal 200 columns wide, as a person
// at a terminal runs it; `err` holds every byte the terminal received.
test::CommandRun RunAtTerminal(const test::TempDir& dir, const std::string& commandLine) {
  sim::Pty terminal;
  std::string error;
  EXPECT_TRUE(terminal.Create(&error)) << error;
  winsize size{};
  size.ws_col = 200;
  size.ws_row = 50;
  EXPECT_EQ(ioctl(terminal.master(), TIOCSWINSZ, &size), 0);
  std::string received;
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    for (;;) {
      pollfd ready{terminal.master(), POLLIN, 0};
      if (poll(&ready, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t got = read(terminal.master(), buffer, sizeof buffer);
        if (got > 0) {
          received.append(buffer, static_cast<std::size_t>(got));
          continue;
        }
      }
      if (ended) {
        return;  // the command has ended and nothing more came in 100 ms
      }
    }
  });
  const std::string out = dir.File("command.out");
  const int status = std::system((commandLine + " >" + test::ShellQuote(out) + " 2>" +
                                  test::ShellQuote(terminal.path()) + " </dev/null")
                                     .c_str());
  ended = true;
  reader.join();
  test::CommandRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = test::ReadText(out);
  run.err = received;
  return run;
}

// port -> result, from the --json array, the result lines of --progress=json or the table.
std::map<std::string, std::string> ResultsByPort(const std::string& mode, const std::string& out) {
  std::map<std::string, std::string> results;
  if (mode == "terminal") {
    std::istringstream table(out);
    std::string header, port, model, before, after, result;
    std::getline(table, header);
    EXPECT_EQ(header.rfind("PORT", 0), 0U) << header;
    while (table >> port >> model >> before >> after >> result) {
      results[port] = result;
      table.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return results;
  }
  const std::vector<Json> objects =
      mode == "--json" ? Json::parse(out).get<std::vector<Json>>() : JsonLines(out);
  for (const Json& object : objects) {
    if (mode == "--json" || object.at("event") == "result") {
      EXPECT_EQ(results.count(object.at("port")), 0U) << "a device reported twice: " << object;
      results[object.at("port")] = object.at("result");
    }
  }
  return results;
}

TEST(UpdateAllCommand, ThreeDevicesAtOnceAndTheFaultyOneFailsAlone) {
  test::TempDir dir;
  const std::string image = dir.Write("image.bin", Image());
  const auto whole = SingleUpdateConversation(dir, image, {});
  const auto cut = SingleUpdateConversation(dir, image, {kSubBlockUnanswered});
  ASSERT_NE(whole, cut);

  // "terminal": text output, standard error on a terminal.
  for (const std::string mode : {"--json", "--progress=json", "terminal"}) {
    SCOPED_TRACE(mode);
    std::vector<std::unique_ptr<sim::DeviceSimulator>> devices;
    devices.push_back(StartDevice(image));
    devices.push_back(StartDevice(image, {kSubBlockUnanswered}));
    devices.push_back(StartDevice(image));
    std::vector<std::string> ports;
    for (const auto& device : devices) {
      ports.push_back(device->PortPath());
    }

    const std::string command =
        Tool() + " update-all " + test::ShellQuote(image) + PortOptions(ports);
    const test::CommandRun run = mode == "terminal" ? RunAtTerminal(dir, command)
                                                    : test::RunCommand(dir, command + " " + mode);
    for (const auto& device : devices) {
      device->Stop();
    }
    SCOPED_TRACE(run.out + run.err);
    EXPECT_EQ(run.exitCode, 1);

    const std::map<std::string, std::string> expected = {
        {ports[0], "completed"}, {ports[1], "failed"}, {ports[2], "completed"}};
    EXPECT_EQ(ResultsByPort(mode, run.out), expected);
    for (std::size_t i = 0; i < devices.size(); ++i) {
      SCOPED_TRACE(ports[i]);
      const bool faulty = i == 1;
      EXPECT_EQ(Conversation(*devices[i]), faulty ? cut : whole);
      const std::vector<std::string> upToSub = {"KSU", "KRU(cut)"};
      const std::vector<std::string> all = {"KSU", "KRU", "USG", "VUD"};
      EXPECT_EQ(Uploads(*devices[i]), faulty ? upToSub : all);
      EXPECT_EQ(devices[i]->Stats().protocolErrors, 0U);
    }
    if (mode == "--progress=json") {
      // Every event names its device; each device's phases come in their own order.
      std::map<std::string, std::vector<std::string>> starts;
      for (const Json& line : JsonLines(run.out)) {
        ASSERT_TRUE(line.contains("port") && line.at("port").is_string()) << line;
        if (line.at("event") == "phase_start") {
          starts[line.at("port")].push_back(line.at("phase"));
        }
      }
      const std::vector<std::string> all = {"UI", "RD", "GPS", "Sound data"};
      const std::vector<std::string> upToSub = {"UI", "RD"};
      EXPECT_EQ(starts[ports[0]], all);
      EXPECT_EQ(starts[ports[1]], upToSub);
      EXPECT_EQ(starts[ports[2]], all);
    }
    if (mode == "terminal") {
      // One line per device, redrawn in place: at the end each shows how its run ended.
      std::map<std::string, std::string> shown;
      for (const std::string& line : test::TerminalScreen(run.err)) {
        const std::size_t gap = line.find("  ");
        ASSERT_NE(gap, std::string::npos) << line;
        shown[line.substr(0, gap)] = line.substr(line.find_first_not_of(' ', gap));
      }
      ASSERT_EQ(shown.size(), 3U);
      EXPECT_EQ(shown[ports[0]].rfind("Update completed! (", 0), 0U) << shown[ports[0]];
      EXPECT_EQ(shown[ports[1]].rfind("U P D A T E  F A I L E D ! ! ! (", 0), 0U)
          << shown[ports[1]];
      EXPECT_EQ(shown[ports[2]].rfind("Update completed! (", 0), 0U) << shown[ports[2]];
    }
  }
}

// A device whose port name is longer than every name on the board joins after the first device's
// line is printed: the lines are redrawn with the wider name column, and the cursor never goes
// above the board (there it would overwrite the user's command). The names are links made here,
// so the outcome does not depend on which pseudo-terminals the system hands out.
TEST(UpdateAllCommand, ALaterLongerPortNameKeepsTheBoardInItsPlace) {
  test::TempDir dir;
  const std::string image = dir.Write("image.bin", Image());
  fs::create_directory(dir.path() / "x");
  const std::string shortName = dir.File("x/a");
  const std::string longName = dir.File("x/a-much-longer-name");
  const auto early = StartDevice(image);
  fs::create_symlink(early->PortPath(), shortName);

  test::CommandRun run;
  std::thread command([&] {
    run = RunAtTerminal(dir, Tool() + " update-all " + test::ShellQuote(image) +
                                 PortOptions({shortName, longName}) + " --wait 30");
  });
  // The early device's line is on the board once its first section is under way.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Uploads(*early).empty() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto late = StartDevice(image);
  fs::create_symlink(late->PortPath(), longName);
  command.join();
  early->Stop();
  late->Stop();

  SCOPED_TRACE(run.out + run.err);
  EXPECT_EQ(run.exitCode, 0);
  // TerminalScreen() fails the test when the cursor goes above the first line the board printed.
  const std::vector<std::string> screen = test::TerminalScreen(run.err);
  ASSERT_EQ(screen.size(), 2U);
  const std::string column(longName.size() + 2 - shortName.size(), ' ');
  EXPECT_EQ(screen[0].rfind(shortName + column + "Update completed! (", 0), 0U) << screen[0];
  EXPECT_EQ(screen[1].rfind(longName + "  Update completed! (", 0), 0U) << screen[1];
}

// A device that answers after the watch began is taken, and gets the image as it was checked
// even when the file has changed since; a device that answers again after its update, or
// under a second name, is not updated again.
TEST(UpdateAllCommand, TakesALateDeviceAndNoDeviceTwice) {
  test::TempDir dir;
  const std::string image = dir.Write("image.bin", Image());
  const auto early = StartDevice(image);
  const std::string earlyLink = dir.File("early-link");
  fs::create_symlink(early->PortPath(), earlyLink);
  const std::string latePort = dir.File("late");  // not there yet: the device comes later

  test::CommandRun run;
  std::thread command([&] {
    run = test::RunCommand(dir, Tool() + " update-all " + test::ShellQuote(image) +
                                    PortOptions({early->PortPath(), earlyLink, latePort}) +
                                    " --wait 30");
  });
  // The early device is updated and back at its beacon before the late one comes.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Conversation(*early).size() < 11 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto late = StartDevice(image);  // expects the image as it is now
  dir.Write("image.bin", Image(106));
  fs::create_symlink(late->PortPath(), latePort);
  command.join();
  early->Stop();
  late->Stop();

  SCOPED_TRACE(run.out + run.err);
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<std::string> all = {"KSU", "KRU", "USG", "VUD"};
  EXPECT_EQ(Uploads(*early), all);
  EXPECT_EQ(Uploads(*late), all);
  EXPECT_EQ(Conversation(*early), Conversation(*late));

  // The table: a header and one line per device, each "completed".
  std::istringstream table(run.out);
  std::vector<std::string> rows;
  for (std::string row; std::getline(table, row);) {
    rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].rfind("PORT", 0), 0U);
  EXPECT_EQ(rows[1].rfind(early->PortPath() + " ", 0), 0U);
  EXPECT_EQ(rows[2].rfind(latePort + " ", 0), 0U);
  for (const std::string& row : {rows[1], rows[2]}) {
    EXPECT_NE(row.find(" Aulo "), std::string::npos);
    EXPECT_NE(row.find(" 1.00/1.00/1.00 "), std::string::npos);
    EXPECT_NE(row.find(" 1.05/1.05/1.05 "), std::string::npos);
    EXPECT_NE(row.find(" completed "), std::string::npos);
  }
  // Standard error: a line per device and event, each with its port.
  EXPECT_NE(run.err.find(latePort + ": UI: started\n"), std::string::npos);
  EXPECT_NE(run.err.find(early->PortPath() + ": Update completed! ("), std::string::npos);
}

// A port that another program holds is not taken: the others complete, that one is reported in
// use and its device hears nothing. With no other device the call ends with `update`'s 6.
TEST(UpdateAllCommand, APortHeldByAnotherProgramIsLeftAlone) {
  test::TempDir dir;
  const std::string image = dir.Write("image.bin", Image());
  std::vector<std::unique_ptr<sim::DeviceSimulator>> devices;
  std::vector<std::string> ports;
  for (int i = 0; i < 3; ++i) {
    devices.push_back(StartDevice(image));
    ports.push_back(devices.back()->PortPath());
  }
  test::PortHolderProcess hog(ports[1], "port-hog", /*lock=*/true);
  ASSERT_TRUE(hog.Holding());
  const std::string inUse =
      ports[1] + " is in use by another program, port-hog (pid " + std::to_string(hog.Pid()) + ")";

  const test::CommandRun run = test::RunCommand(
      dir, Tool() + " update-all " + test::ShellQuote(image) + PortOptions(ports) + " --json");
  const test::CommandRun alone = test::RunCommand(
      dir, Tool() + " update-all " + test::ShellQuote(image) + PortOptions({ports[1]}));
  for (const auto& device : devices) {
    device->Stop();
  }
  SCOPED_TRACE(run.out + run.err + alone.out + alone.err);
  EXPECT_EQ(run.exitCode, 1);
  std::map<std::string, Json> byPort;
  for (const Json& object : Json::parse(run.out)) {
    byPort[object.at("port")] = object;
  }
  ASSERT_EQ(byPort.size(), 3U);
  const Json all = {"main", "sub", "gps", "sound"};
  for (const std::size_t i : {0U, 2U}) {
    EXPECT_EQ(byPort[ports[i]].at("result"), "completed");
    EXPECT_EQ(byPort[ports[i]].at("sent"), all);
    EXPECT_EQ(Uploads(*devices[i]), (std::vector<std::string>{"KSU", "KRU", "USG", "VUD"}));
  }
  const Json& held = byPort[ports[1]];
  EXPECT_EQ(held.at("result"), "port_in_use");
  EXPECT_EQ(held.at("sent"), Json::array());
  EXPECT_NE(held.at("message").get<std::string>().find(inUse), std::string::npos);
  EXPECT_NE(run.err.find(ports[1] + ": Serial port " + inUse), std::string::npos);
  EXPECT_TRUE(Conversation(*devices[1]).empty());
  EXPECT_EQ(devices[1]->Stats().beaconAnswers, 0U);

  EXPECT_EQ(alone.exitCode, 6);
  std::istringstream table(alone.out.substr(alone.out.find('\n') + 1));
  const std::vector<std::string> row{std::istream_iterator<std::string>(table), {}};
  EXPECT_EQ(row, (std::vector<std::string>{ports[1], "-", "-", "-", "port_in_use", "-"}));
}

// Every device's run checks the shared bytes whole before its first byte: an image that "Open"
// accepts but whose sound trailer is cut sends nothing to any device.
TEST(UpdateAllCommand, AnImageThatCannotBeSentWholeSendsNothing) {
  test::TempDir dir;
  std::vector<std::uint8_t> bytes = Image();
  bytes.resize(bytes.size() - 3);
  const std::string image = dir.Write("image.bin", bytes);
  const auto first = StartDevice(image);
  const auto second = StartDevice(image);
  const test::CommandRun run =
      test::RunCommand(dir, Tool() + " update-all " + test::ShellQuote(image) +
                                PortOptions({first->PortPath(), second->PortPath()}) + " --json");
  first->Stop();
  second->Stop();
  SCOPED_TRACE(run.out + run.err);
  EXPECT_EQ(run.exitCode, 3);
  for (const Json& object : Json::parse(run.out)) {
    EXPECT_EQ(object.at("result"), "file_incorrect");
    EXPECT_EQ(object.at("sent"), Json::array());
  }
  for (const auto* device : {first.get(), second.get()}) {
    EXPECT_TRUE(Uploads(*device).empty());
    EXPECT_NE(run.err.find(device->PortPath() + ": File incorrect! ("), std::string::npos);
  }
  EXPECT_NE(run.err.find("; nothing was sent: the file ends before the end of the sound trailer"),
            std::string::npos);
}

TEST(UpdateAllCommand, CallsThatEndBeforeAnyDevice) {
  test::TempDir dir;
  const std::string image = dir.Write("image.bin", Image());
  test::FifoWatchdog fifo(dir.File("fifo.bin"));
  ASSERT_TRUE(fifo.Made());
  const std::string notImageText = "not a firmware image\n";
  const std::string notAnImage =
      dir.Write("text.bin", std::vector<std::uint8_t>(notImageText.begin(), notImageText.end()));
  const std::string noPort = PortOptions({dir.File("no-port")}) + " --wait 0.5";
  const struct {
    std::string arguments;
    int exitCode;
    const char* result;
  } cases[] = {
      {test::ShellQuote(image) + noPort + " --json", 5, "not_detected"},
      {test::ShellQuote(image) + noPort + " --progress=json", 5, "not_detected"},
      {test::ShellQuote(notAnImage) + noPort + " --json", 3, "not_valid"},
      // Refused unread: reading a FIFO would wait for a writer.
      {test::ShellQuote(fifo.path()) + noPort + " --json", 3, "file_open_failed"},
  };
  for (const auto& c : cases) {
    const test::CommandRun run = test::RunCommand(dir, Tool() + " update-all " + c.arguments);
    SCOPED_TRACE(c.arguments + "\n" + run.out + run.err);
    EXPECT_EQ(run.exitCode, c.exitCode);
    const std::vector<Json> results = c.arguments.ends_with("--json")
                                          ? Json::parse(run.out).get<std::vector<Json>>()
                                          : JsonLines(run.out);
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].at("result"), c.result);
    EXPECT_TRUE(results[0].at("port").is_null());
  }
  const test::CommandRun text =
      test::RunCommand(dir, Tool() + " update-all " + test::ShellQuote(image) + noPort);
  EXPECT_EQ(text.exitCode, 5);
  EXPECT_EQ(text.out, "");
  EXPECT_NE(text.err.find("no device detected within 0.5 s"), std::string::npos) << text.err;
  EXPECT_EQ(fifo.Rescues(), 0);
}

}  // namespace
}  // namespace orvan
