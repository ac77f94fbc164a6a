// The built `orvan-fwupdate ports` against the simulator, a silent pseudo-terminal, ports that
// cannot be opened and a port another program holds; and the pointer to it that `detect` and
// `update` end with when they do not find the device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "device_simulator.h"
#include "image/image_builder.h"
#include "pseudo_terminal.h"
#include "support/command_run.h"
#include "support/port_holder_process_pty.h"

namespace orvan {
namespace {

using Json = nlohmann::json;
using test::ShellQuote;

constexpr char kMissingPort[] = "/dev/orvan-test-no-such-port";

class PortsCommandTest : public ::testing::Test {
 protected:
  test::CommandRun Fwupdate(const std::string& arguments, const std::string& launcher = "") {
    return test::RunCommand(dir_, launcher + ShellQuote(ORVAN_FWUPDATE_EXE) + " " + arguments);
  }
  static std::string PortOptions(const std::vector<std::string>& ports) {
    std::string options;
    for (const std::string& port : ports) {
      options += " --port " + ShellQuote(port);
    }
    return options;
  }
  // The ports of a JSON report by name.
  static std::map<std::string, Json> ByName(const Json& ports) {
    std::map<std::string, Json> byName;
    for (const Json& port : ports) {
      byName[port.at("name").get<std::string>()] = port;
    }
    return byName;
  }

  test::TempDir dir_;
};

TEST_F(PortsCommandTest, ProbeFindsTheSimulatorAndSaysWhatEveryOtherPortDid) {
  sim::DeviceSimulator device(sim::SimConfig{});
  std::string error;
  ASSERT_TRUE(device.Start(&error)) << error;
  sim::Pty silent;
  ASSERT_TRUE(silent.Create());
  // A name that is not UTF-8 comes out with U+FFFD in its place, and the output stays JSON.
  const std::string oddName = dir_.File("port-\xff");
  std::filesystem::create_symlink(silent.path(), oddName);
  const std::string oddNameInJson = dir_.File("port-\xEF\xBF\xBD");

  const test::CommandRun run =
      Fwupdate("ports --probe --json" +
               PortOptions({device.PortPath(), silent.path(), oddName, kMissingPort}));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const Json json = Json::parse(run.out);
  EXPECT_EQ(json.at("source"), "named");
  EXPECT_EQ(json.at("device_port"), device.PortPath());
  ASSERT_EQ(json.at("searched").size(), 4U);
  EXPECT_EQ(json.at("searched")[0].at("name"), device.PortPath()) << "in the order given";
  std::map<std::string, Json> ports = ByName(json.at("searched"));

  const struct {
    std::string name;
    const char* status;
    std::string messageMentions;
  } cases[] = {
      {device.PortPath(), "device", "the device is on this port"},
      {silent.path(), "silent", "nothing came in 150 ms"},
      {oddNameInJson, "silent", "nothing came"},
      {kMissingPort, "not_found", std::string(kMissingPort) + " was not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json& probe = ports[c.name].at("probe");
    EXPECT_EQ(probe.at("status"), c.status);
    EXPECT_NE(probe.at("message").get<std::string>().find(c.messageMentions), std::string::npos)
        << probe;
    EXPECT_EQ(probe.at("held_by"), Json::array());
  }
  // The simulator runs in this process, which holds the master side of its terminal.
  EXPECT_EQ(ports[device.PortPath()]["probe"]["other_end"][0]["pid"], getpid());
  EXPECT_EQ(ports[oddNameInJson]["note"], "pseudo-terminal; link to " + silent.path());

  // Listened to only: the simulator was never answered and never saw a stray byte.
  const sim::SimStats stats = device.Stats();
  EXPECT_EQ(stats.beaconAnswers, 0U);
  EXPECT_EQ(stats.conversations, 0U);
  EXPECT_EQ(stats.protocolErrors, 0U);

  const test::CommandRun text = Fwupdate("ports --probe" + PortOptions({device.PortPath()}));
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_NE(text.out.find("    probe     device: the device's beacon (0xFD) came"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("The device is on " + device.PortPath() + ".\n"), std::string::npos);

  const test::CommandRun listOnly = Fwupdate("ports --json" + PortOptions({silent.path()}));
  EXPECT_EQ(listOnly.exitCode, 0);
  EXPECT_FALSE(Json::parse(listOnly.out).at("searched")[0].contains("probe"));
}

TEST_F(PortsCommandTest, ABusyPortNamesTheProgramThatHoldsIt) {
  sim::Pty pty;
  ASSERT_TRUE(pty.Create());
  // Locked, the tool's own open is refused; merely open, the port opens but is not ours alone.
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "open");
    test::PortHolderProcess hog(pty.path(), "port-hog", locked);
    ASSERT_TRUE(hog.Holding());
    const test::CommandRun run = Fwupdate("ports --probe --json" + PortOptions({pty.path()}));
    EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
    const Json probe = Json::parse(run.out).at("searched")[0].at("probe");
    EXPECT_EQ(probe.at("status"), "busy");
    EXPECT_EQ(probe.at("held_by"), (Json::array({{{"pid", hog.Pid()}, {"program", "port-hog"}}})));
    EXPECT_NE(probe.at("message").get<std::string>().find(
                  pty.path() + " is in use by another program, port-hog (pid " +
                  std::to_string(hog.Pid()) + ")"),
              std::string::npos)
        << probe;
    const test::CommandRun text = Fwupdate("ports --probe" + PortOptions({pty.path()}));
    EXPECT_EQ(text.exitCode, 6);
    EXPECT_NE(text.out.find("Every port is in use by another program"), std::string::npos)
        << text.out;
  }
}

// A port the user may not open carries the reason and the remedy that `detect` gives. Root
// opens anything, so as root the command runs as the unprivileged user "nobody".
TEST_F(PortsCommandTest, APortWithoutAccessCarriesTheRemedy) {
  sim::Pty pty;  // a terminal no one may open
  ASSERT_TRUE(pty.Create());
  const std::string port = pty.path();
  ASSERT_EQ(chmod(port.c_str(), 0), 0);
  std::string launcher;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "running as root without setpriv";
    }
    launcher = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  const test::CommandRun run = Fwupdate("ports --probe --json" + PortOptions({port}), launcher);
  EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
  const Json probe = Json::parse(run.out).at("searched")[0].at("probe");
  EXPECT_EQ(probe.at("status"), "no_permission");
  EXPECT_NE(probe.at("message").get<std::string>().find("dialout"), std::string::npos) << probe;
}

TEST_F(PortsCommandTest, TheSystemListComesWithItsSkippedPorts) {
  const test::CommandRun run = Fwupdate("ports --json");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json json = Json::parse(run.out);
  EXPECT_EQ(json.at("source"), "system");
  EXPECT_TRUE(json.at("searched").is_array());
  for (const Json& skipped : json.at("skipped")) {
    EXPECT_FALSE(skipped.at("skip_reason").get<std::string>().empty()) << skipped;
  }
}

TEST_F(PortsCommandTest, DetectAndUpdatePointToItWhenTheDeviceIsNotFound) {
  const std::string port = "/dev/orvan test no port";
  const std::string hint =
      "To see which ports were searched and what each one answers: orvan-fwupdate ports "
      "--probe --port '/dev/orvan test no port'\n";

  const test::CommandRun detect = Fwupdate("detect --wait 0" + PortOptions({port}));
  EXPECT_EQ(detect.exitCode, 5);
  ASSERT_GE(detect.out.size(), hint.size());
  EXPECT_EQ(detect.out.substr(detect.out.size() - hint.size()), hint) << detect.out;

  ImageSpec spec;
  SectionSpec main;
  main.data = MakePatternData(600, 1);
  main.version = 101;
  spec.main = main;
  const std::string image = dir_.Write("image.bin", BuildImage(spec));
  const test::CommandRun update =
      Fwupdate("update " + ShellQuote(image) + " --wait 0" + PortOptions({port}));
  EXPECT_EQ(update.exitCode, 5);
  ASSERT_GE(update.err.size(), hint.size());
  EXPECT_EQ(update.err.substr(update.err.size() - hint.size()), hint) << update.err;
}

// A path that is no serial port is named as such, by `detect` and `update` alike, instead of
// only "not detected"; nothing is written to it.
TEST_F(PortsCommandTest, APathThatIsNoSerialPortIsNamed) {
  ImageSpec spec;
  spec.main = PatternSection(600, 101, 1);
  const std::string image = dir_.Write("image.bin", BuildImage(spec));
  const std::string file = dir_.Write("plain-file", {0x00});
  const std::string folder = dir_.File("folder");
  ASSERT_TRUE(std::filesystem::create_directory(folder));

  for (const std::string& port : {file, std::string("/dev/null"), folder}) {
    for (const std::string& command : {std::string("detect"), "update " + ShellQuote(image)}) {
      const test::CommandRun run =
          Fwupdate(command + " --wait 0" + PortOptions({port}) + " </dev/null");
      SCOPED_TRACE(command + " --port " + port + ":\n" + run.out + run.err);
      EXPECT_EQ(run.exitCode, 5);
      EXPECT_NE((run.out + run.err).find(port + " is not a serial port"), std::string::npos);
    }
  }
  EXPECT_EQ(test::ReadText(file), std::string(1, '\0'));
}

// --port always takes a port's name: without one, with an empty one, or with an option where
// the name belongs, the command line is wrong (exit 2) and nothing is searched.
TEST_F(PortsCommandTest, PortWithoutANameIsAUsageError) {
  ImageSpec spec;
  spec.main = PatternSection(600, 101, 1);
  const std::string image = dir_.Write("image.bin", BuildImage(spec));
  for (const std::string& command :
       {std::string("detect --wait 0"), "update " + ShellQuote(image) + " --wait 0",
        std::string("ports --probe")}) {
    for (const char* ending :
         {" --port", " --port ''", " --port=", " --port --json", " --port=--json"}) {
      const test::CommandRun run = Fwupdate(command + ending);
      SCOPED_TRACE(command + ending + ":\n" + run.out + run.err);
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_NE(run.err.find("--port"), std::string::npos);
      EXPECT_EQ(run.out, "");
    }
  }
}

}  // namespace
}  // namespace orvan
