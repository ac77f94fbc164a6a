// The built `orvan-fwupdate detect` against the simulated device and against ports it cannot
// use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "pseudo_terminal.h"
#include "simulated_device.h"
#include "support/temp_dir.h"

namespace orvan::test {
namespace {

struct RunResult {
  // Stays -1 when the pipe cannot be opened, a value no exit status can take, so a failed launch
  // never passes for a real result.
  int exitCode = -1;
  std::string out;
};

// Runs orvan-fwupdate with the arguments (after an optional launcher such as setpriv).
RunResult RunTool(const std::string& arguments, const std::string& launcher = "") {
  // The parts are joined as they are and read by a shell: a launcher must end with a space, and an
  // argument with blanks would need its own quotes. Only standard output is captured, so messages
  // on standard error cannot spoil the JSON.
  const std::string command =
      launcher + std::string(ORVAN_FWUPDATE_EXE) + " " + arguments + " 2>/dev/null";
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buffer[4096];
  std::size_t got = 0;
  // Reads to the end of the output before pclose, so the tool cannot block on a full pipe while
  // the test waits for it to exit.
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    result.out.append(buffer, got);
  }
  const int status = pclose(pipe);
  // pclose returns a wait status, not an exit code, so it has to be unpacked first.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Keys are control numbers as text. They do not follow the parameter order: sub goes under 1011
// and gps under 1007.
nlohmann::json Labels(const char* status, const char* model, const char* main, const char* sub,
                      const char* gps) {
  return {{"1023", status}, {"1012", model}, {"1006", main}, {"1011", sub}, {"1007", gps}};
}

TEST(DetectCommand, JsonReportsTheSimulatorsModelAndVersions) {
  sim::SimConfig config;
  config.modelCode = 3;
  // Versions are plain integers whose last two digits are shown after the point: 123 reads as
  // 1.23, 1023 as 10.23 and 7 as 0.07.
  config.mainVersion = 123;
  config.subVersion = 1023;
  config.gpsVersion = 7;
  sim::DeviceSimulator device(config);
  std::string error;
  ASSERT_TRUE(device.Start(&error)) << error;

  const RunResult run = RunTool("detect --port " + device.PortPath() + " --json --wait 20");
  // Stops here on failure, because parse throws on output that is not JSON.
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["detected"], true);
  EXPECT_EQ(json["port"], device.PortPath());
  EXPECT_EQ(json["model_code"], 3);
  EXPECT_EQ(json["versions"], (nlohmann::json{{"main", "123"}, {"sub", "1023"}, {"gps", "7"}}));
  EXPECT_EQ(json["labels"], Labels("Device detected!", "Aulo", "1.23", "10.23", "0.07"));
  EXPECT_TRUE(json["error"].is_null());
}

TEST(DetectCommand, TextNamesModelAndVersionsInDisplayForm) {
  sim::SimConfig config;
  config.modelCode = 5;
  config.mainVersion = 42;
  sim::DeviceSimulator device(config);
  std::string error;
  ASSERT_TRUE(device.Start(&error)) << error;

  const RunResult run = RunTool("detect --port " + device.PortPath());
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out, "Device detected!\nPort:  " + device.PortPath() +
                         "\nModel: ??\nMain:  0.42\nSub:   1.00\nGPS:   1.00\n");
}

TEST(DetectCommand, NoDeviceWithinTheWait) {
  const RunResult run = RunTool(std::string("detect --json --wait 0.3 --port ") + kMissingPort);
  // A missing device still yields a full JSON report; the null error tells it from a port that may
  // not be opened, which also exits with 5.
  ASSERT_EQ(run.exitCode, 5) << run.out;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["detected"], false);
  EXPECT_TRUE(json["port"].is_null());
  EXPECT_TRUE(json["model_code"].is_null());
  EXPECT_EQ(json["versions"], (nlohmann::json{{"main", "0"}, {"sub", "0"}, {"gps", "0"}}));
  EXPECT_EQ(json["labels"], Labels("Detecting device..", "___", "_.__", "_.__", "_.__"));
  EXPECT_TRUE(json["error"].is_null());
}

TEST(DetectCommand, UsageErrors) {
  EXPECT_EQ(RunTool("detect --wait -1").exitCode, 2);
  EXPECT_EQ(RunTool("detect --wait soon").exitCode, 2);
  EXPECT_EQ(RunTool("detect --bogus").exitCode, 2);
}

// A port the user may not open is named with the remedy instead of "not detected". Root opens
// anything, so as root the command runs as the unprivileged user "nobody".
TEST(DetectCommand, PermissionProblemIsExplained) {
  // Must outlive the run below, since the tool opens it by path.
  sim::Pty pty;  // a terminal no one may open
  ASSERT_TRUE(pty.Create());
  const std::filesystem::path port = pty.path();
  ASSERT_EQ(chmod(port.c_str(), 0), 0);
  std::string launcher;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "running as root without setpriv";
    }
    launcher = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  const RunResult run = RunTool("detect --wait 0 --json --port " + port.string(), launcher);
  ASSERT_EQ(run.exitCode, 5) << run.out;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["detected"], false);
  ASSERT_TRUE(json["error"].is_string()) << run.out;
  // The conversion to a string throws on null, hence the ASSERT before it.
  const std::string words = json["error"];
  EXPECT_NE(words.find(port.string()), std::string::npos) << words;
  EXPECT_NE(words.find("dialout"), std::string::npos) << words;
}

}  // namespace
}  // namespace orvan::test
