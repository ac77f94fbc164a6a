// The built `orvan-fwupdate update` against the device simulator: exit codes, the JSON
// object, and the byte trace that only --trace turns on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "device_simulator.h"
#include "image/image_builder.h"
#include "image/image_format.h"
#include "protocol/texts.h"
#include "support/temp_dir.h"

namespace orvan::test {
namespace {

namespace fs = std::filesystem;

// The result of one finished run. exitCode keeps -1 for a run without a normal exit, a value that
// no real exit code (0 to 255) can equal, so a crash never passes for an expected code.
struct CommandRun {
  int exitCode = -1;
  std::string out, err;
};

// Single quotes make the shell take spaces and "$" in a path literally. The text itself must hold
// no single quote, as that would end the quoting.
std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

// Reads the bytes unchanged; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class UpdateCommandTest : public ::testing::Test {
 protected:
  // device_ is null when a test ended before StartDevice. A test may also have stopped its device
  // itself, so Stop can come here a second time.
  void TearDown() override {
    if (device_) {
      device_->Stop();
    }
  }

  std::string WriteImage(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    const std::string path = (dir_.path() / name).string();
    // Opening truncates, so a name already in use is rewritten in place. The temporary stream
    // closes at the end of this statement, which puts the bytes in the file before the path is
    // returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Every section and the sound data carry version 105 against the 100 that StartDevice gives the
  // device, so a first run has all four parts to send even without --overwrite.
  static std::vector<std::uint8_t> Image(std::uint8_t model = 3) {
    ImageSpec spec;
    spec.modelCode = model;
    for (auto* section : {&spec.main, &spec.sub, &spec.gps}) {
      SectionSpec s;
      s.data = MakePatternData(700, 9);
      s.version = 105;
      *section = s;
    }
    spec.sound = MakeSoundData(2048, 105);
    return BuildImage(spec);
  }

  // `log` is called on the device's thread with each line of its log, before the device goes
  // on.
  void StartDevice(const std::string& image, std::vector<sim::Fault> faults = {},
                   std::function<void(const std::string&)> log = {}) {
    sim::SimConfig config;
    config.expectedImagePath = image;
    config.mainVersion = config.subVersion = config.gpsVersion = 100;
    config.faults = std::move(faults);
    config.log = std::move(log);
    // Replaces an earlier device, so a test must ask for PortPath again after each call.
    device_ = std::make_unique<sim::DeviceSimulator>(config);
    std::string error;
    // A fatal assertion needs a function that returns void, and it leaves only this function, not
    // the test that called it.
    ASSERT_TRUE(device_->Start(&error)) << error;
  }

  // Runs the tool through the shell and blocks until it ends, while the device answers on its own
  // thread. The arguments are pasted in as they are: callers quote their paths. Standard input is
  // /dev/null, so the tool can neither wait for typing nor find a terminal there.
  CommandRun Run(const std::string& arguments, const std::string& subcommand = "update") {
    const fs::path out = dir_.path() / "out.txt";
    const fs::path err = dir_.path() / "err.txt";
    const std::string command = Quote(ORVAN_FWUPDATE_EXE) + " " + subcommand + " " + arguments +
                                " >" + Quote(out.string()) + " 2>" + Quote(err.string()) +
                                " </dev/null";
    const int status = std::system(command.c_str());
    CommandRun run;
    // WEXITSTATUS means something only after a normal exit. The -1 that system() returns when it
    // cannot start a child fails WIFEXITED too.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
  }

  // Declared before device_ and so destroyed after it: the folder with the expected image outlives
  // the simulator.
  TempDir dir_;
  std::unique_ptr<sim::DeviceSimulator> device_;
};

// The cases share one device and run in order. The first takes it from version 100 to 105, the
// second relies on that to find nothing to send, and the third sends everything again with
// --overwrite. Moving a case changes what the later ones meet.
TEST_F(UpdateCommandTest, JsonReportsEachWayTheCommandEnds) {
  const std::string valid = WriteImage(Image(), "valid.bin");
  const std::string wrongModel = WriteImage(Image(1), "model1.bin");
  // One byte below the 27 that the tool requires; the all-zero image after it has exactly 27 and
  // gets past the length check.
  const std::string tooShort = WriteImage(std::vector<std::uint8_t>(26, 0), "short.bin");
  const std::string empty =
      WriteImage(std::vector<std::uint8_t>(27, 0), "empty.bin");  // no sections
  StartDevice(valid);
  const std::string port = " --port " + Quote(device_->PortPath());
  const std::string failureText(text::kUpdateFailed);

  const struct {
    std::string arguments;
    int exitCode;
    const char* result;
    // No value here means that the JSON member must be there and be null, not that it is left
    // unchecked.
    std::optional<std::string> message;
    std::vector<std::string> phases;
    std::vector<std::string> sent = {};
    const char* nothingSentBecause = nullptr;  // what standard error then says
  } cases[] = {
      {.arguments = Quote(valid) + port,
       .exitCode = 0,
       .result = "completed",
       .message = "Update completed!",
       .phases = {"UI", "RD", "GPS", "Sound data"},
       .sent = {"main", "sub", "gps", "sound"}},
      // The device now runs the image's versions: only the sound version is asked for.
      {.arguments = Quote(valid) + port,
       .exitCode = 0,
       .result = "completed",
       .message = "Update completed!",
       .phases = {},
       .sent = {},
       .nothingSentBecause =
           "nothing was sent: the device already runs the versions of the image's Main, Sub, "
           "GPS and sound data (--overwrite sends them all the same)"},
      {.arguments = Quote(valid) + port + " --overwrite",
       .exitCode = 0,
       .result = "completed",
       .message = "Update completed!",
       .phases = {"UI", "RD", "GPS", "Sound data"},
       .sent = {"main", "sub", "gps", "sound"}},
      {.arguments = Quote(empty) + port,
       .exitCode = 0,
       .result = "completed",
       .message = "Update completed!",
       .phases = {},
       .sent = {},
       .nothingSentBecause = "nothing was sent: the image holds no section and no sound data"},
      {.arguments = Quote(wrongModel) + port,
       .exitCode = 3,
       .result = "not_valid",
       .message = std::string(text::kNotCorrectFile),
       .phases = {}},
      {.arguments = Quote((dir_.path() / "missing.bin").string()) + port,
       .exitCode = 3,
       .result = "file_open_failed",
       .message = std::nullopt,
       .phases = {}},
      {.arguments = Quote(tooShort) + port,
       .exitCode = 3,
       .result = "file_incorrect",
       .message = "File incorrect!",
       .phases = {},
       .sent = {},
       .nothingSentBecause = "nothing was sent: the file is shorter than 27 bytes"},
      {.arguments =
           Quote(valid) + " --port " + Quote((dir_.path() / "no-port").string()) + " --wait 0.5",
       .exitCode = 5,
       .result = "not_detected",
       .message = std::nullopt,
       .phases = {}},
  };
  for (const auto& c : cases) {
    const CommandRun run = Run(c.arguments + " --json");
    SCOPED_TRACE(c.arguments + "\n" + run.out + run.err);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // With exceptions off, bad output yields a discarded value, and the assertion then ends the
    // test with the trace of this case before any member is read.
    const auto json = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded());
    EXPECT_EQ(json.at("result"), c.result);
    if (c.message) {
      EXPECT_EQ(json.at("message"), *c.message);
    } else {
      EXPECT_TRUE(json.at("message").is_null());
    }
    EXPECT_EQ(json.at("phases").get<std::vector<std::string>>(), c.phases);
    // A missing member becomes null, which differs from an empty array: "sent" must be present
    // even when nothing was sent.
    EXPECT_EQ(json.value("sent", nlohmann::json()), nlohmann::json(c.sent));
    if (c.nothingSentBecause != nullptr) {
      EXPECT_NE(run.err.find(c.nothingSentBecause), std::string::npos);
    } else {
      EXPECT_EQ(run.err.find("nothing was sent"), std::string::npos);
    }
  }
  // Checked once after all the cases: none of the runs left a settings file beside the images.
  EXPECT_FALSE(fs::exists(dir_.path() / std::string(text::kSettingsFileName)));
}

// Each command reads IMAGE whole once, checks those bytes and sends them: the file rewritten in
// place with another image of the same layout, or cut to nothing, while the device takes the
// image changes nothing the device gets. The device makes the change as the section's command
// word comes, before it answers: the run cannot go on until it is done.
TEST_F(UpdateCommandTest, SendsTheImageItCheckedWhateverBecomesOfTheFile) {
  ImageSpec laterSpec;
  laterSpec.modelCode = 3;
  // The lengths equal those of Image() (700 and 2048) and only versions and contents differ. A
  // tool that read the file again would send blocks of the right size with wrong bytes, which the
  // comparison with the image shows.
  for (auto* section : {&laterSpec.main, &laterSpec.sub, &laterSpec.gps}) {
    *section = PatternSection(700, 106, 77);
  }
  laterSpec.sound = MakeSoundData(2048, 106);
  const std::vector<std::uint8_t> later = BuildImage(laterSpec);
  const struct {
    const char* name;
    // Compared with the whole log line, not searched for within it.
    const char* when;  // the device's log line at which the file changes
    std::vector<std::uint8_t> becomes;
  } cases[] = {
      {.name = "rewritten as Sub begins", .when = "command \"KRU\"", .becomes = later},
      {.name = "cut to nothing as Main begins", .when = "command \"KSU\"", .becomes = {}},
  };
  for (const std::string subcommand : {"update", "update-all"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(subcommand + ": " + c.name);
      // Written anew in each round, because the round before left the file changed.
      const std::string image = WriteImage(Image(), "image.bin");
      // Set on the device's thread and read on the test's, hence atomic.
      std::atomic<bool> changed{false};
      StartDevice(image, {}, [&](const std::string& line) {
        // exchange is reached only on the matching line and lets the change happen once, even if
        // the command word comes again.
        if (line == c.when && !changed.exchange(true)) {
          WriteImage(c.becomes, "image.bin");  // truncated and written: the same file
        }
      });
      const CommandRun run =
          Run(Quote(image) + " --port " + Quote(device_->PortPath()), subcommand);
      // Stopped before the uploads are read, and while the locals that the log callback refers to
      // still exist.
      device_->Stop();
      // Without this the test would also pass if the log line never came and the file was never
      // touched.
      EXPECT_TRUE(changed.load());
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      const auto uploads = device_->Uploads();
      EXPECT_EQ(uploads.size(), 4U);
      for (const auto& upload : uploads) {
        // A match counts only if the comparison was made at all, so both flags are needed.
        EXPECT_TRUE(upload.checkedAgainstImage && upload.matchesImage) << upload.command;
      }
    }
  }
}

// `sent` empty always comes with one line on standard error that says why, also when the run
// failed before the device took anything (here the device never says "RDY" to the Main
// section).
TEST_F(UpdateCommandTest, AnEmptySentAfterAFailureComesWithAReason) {
  const std::string valid = WriteImage(Image(), "valid.bin");
  const std::string reason =
      "orvan-fwupdate: nothing was sent: the update failed in its \"UI\" phase before the "
      "device took any data\n";
  for (const std::string output : {" --json", " --progress json"}) {
    SCOPED_TRACE(output);
    // A new device for each output format, since the fault is set to strike once.
    StartDevice(valid, {{sim::FaultPoint::Ready, sim::FaultKind::Silence, "", 1, 0}});
    const CommandRun run = Run(Quote(valid) + " --port " + Quote(device_->PortPath()) + output);
    SCOPED_TRACE(run.out + run.err);
    EXPECT_EQ(run.exitCode, 1);
    // --json prints one object; --progress json ends with the result's line.
    std::string result = run.out;
    if (output == " --progress json" && result.size() > 1) {
      // Keeps the last line: in "a\nb\n" (4 characters) the search starts at index 2, skips the
      // final newline, finds the one at 1 and leaves "b\n". With a single line rfind gives npos,
      // and npos + 1 is 0, the whole text. The size check keeps size - 2 from wrapping.
      result = result.substr(result.rfind('\n', result.size() - 2) + 1);
    }
    const auto json = nlohmann::json::parse(result, nullptr, false);
    ASSERT_FALSE(json.is_discarded());
    EXPECT_EQ(json.at("result"), "failed");
    EXPECT_EQ(json.at("sent"), nlohmann::json::array());
    // Where it failed, beside the members that were there before it.
    EXPECT_EQ(json.at("failure"),
              nlohmann::json::parse(
                  R"({"phase":"main","step":"ready","block":null,"device":"no_answer"})"));
    const std::size_t at = run.err.find(reason);
    EXPECT_NE(at, std::string::npos);
    // The search resumes behind the first reason, so a second one of whatever wording is found.
    EXPECT_EQ(run.err.find("nothing was sent", at + reason.size()), std::string::npos)
        << "one reason";
  }
}

TEST_F(UpdateCommandTest, AFailedUpdateExitsWithOneAndPrintsTheFailureText) {
  const std::string valid = WriteImage(Image(), "valid.bin");
  // Main goes through, then the device withholds its first block acknowledgement in "KRU". Nothing
  // is skipped before the fault, hence block 0 in the message.
  StartDevice(valid, {{.point = sim::FaultPoint::BlockAck,
                       .kind = sim::FaultKind::Silence,
                       .command = "KRU",
                       .times = 1,
                       .skip = 0}});
  const CommandRun run = Run(Quote(valid) + " --port " + Quote(device_->PortPath()));
  EXPECT_EQ(run.exitCode, 1);
  // Standard output holds the failure text alone; where and why it failed goes to standard error.
  EXPECT_EQ(run.out, std::string(text::kUpdateFailed) + "\n");
  EXPECT_NE(
      run.err.find("orvan-fwupdate: failed during Sub at block 0: the device did not answer\n"),
      std::string::npos)
      << run.err;
}

TEST_F(UpdateCommandTest, TraceShowsEveryByteOnlyWhenAsked) {
  const std::string valid = WriteImage(Image(), "valid.bin");
  StartDevice(valid);
  const std::string arguments = Quote(valid) + " --port " + Quote(device_->PortPath());

  const CommandRun quiet = Run(arguments);
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out, "Update completed!\n");
  EXPECT_EQ(quiet.err.find("host > dev"), std::string::npos);

  // The quiet run left the device on the image's versions. Without --overwrite this run would send
  // no section, and "KSU" would not appear in the trace.
  const CommandRun traced = Run(arguments + " --overwrite --trace");
  EXPECT_EQ(traced.exitCode, 0);
  // The trace prints bytes in hexadecimal: 53 is "S", and 4B below is "K".
  EXPECT_NE(traced.err.find("host > dev  53"), std::string::npos);  // "SYN" goes out
  EXPECT_NE(traced.err.find("host < dev  53"), std::string::npos);  // and is echoed
  EXPECT_NE(traced.err.find("host > dev  4B"), std::string::npos);  // "KSU"
  EXPECT_NE(traced.err.find(" ms] "), std::string::npos);
}

}  // namespace
}  // namespace orvan::test
