// End to end: orvan-fwimage writes images, orvan-fwupdate info reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image/image_builder.h"
#include "image/image_format.h"
#include "crypto/sha256.h"
#include "orvan/version.h"
#include "support/temp_dir.h"

#if !defined(_WIN32)
#include <sys/wait.h>

#include "support/fifo_watchdog.h"
#endif

namespace orvan {
namespace {

// std::system gives a wait status on POSIX and the exit code itself on Windows, where cmd.exe
// also strips the outermost quotes of a command line that starts with one.
#if defined(_WIN32)
int ExitCodeOf(int status) {
  return status;
}
std::string ShellLine(const std::string& command) {
  // The added outer pair is the one cmd.exe takes off, so the quotes around the program's path and
  // around the redirected files survive.
  return "\"" + command + "\"";
}
#else
int ExitCodeOf(int status) {
  // An exit code is packed inside the wait status: on Linux, exit 3 arrives as 768. A status that
  // is no normal exit gives -1, which matches no expected code, so the test fails instead of
  // reading a meaningless number.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
std::string ShellLine(const std::string& command) {
  return command;
}
#endif

struct ProgramRun {
  int exitCode = -1;
  std::string out, err;
};

// Runs one command line through the shell, waits for it to end and hands back its exit code with
// both output streams. `args` goes to the shell as it stands, so callers must put their own paths
// through Quoted. The two capture files have fixed names in `dir`, so runs that share a directory
// must follow one another; each result is a copy and outlives the next run.
ProgramRun RunProgram(const test::TempDir& dir, const std::string& exe, const std::string& args) {
  const std::string out = dir.File("stdout.txt");
  const std::string err = dir.File("stderr.txt");
  const std::string command = "\"" + exe + "\" " + args + " >\"" + out + "\" 2>\"" + err + "\"";
  ProgramRun run;
  run.exitCode = ExitCodeOf(std::system(ShellLine(command).c_str()));
  run.out = test::ReadText(out);
  run.err = test::ReadText(err);
  return run;
}

// Adds quotes but escapes nothing: the path must hold no double quote and nothing else the shell
// expands between double quotes.
std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

// A part's label is its version divided by 100 with two decimals, so 123 shows as "1.23", 45 as
// "0.45" and 7 as "0.07", while "versions" keeps the plain number as a string. Sound has a version
// but no label among those compared.
TEST(FwupdateInfo, JsonShowsTheLabelsAndExitCodes) {
  test::TempDir dir;
  ImageSpec good;
  good.main = PatternSection(1000, 123, 123);
  good.sub = PatternSection(700, 45, 45);
  good.gps = PatternSection(300, 7, 7);
  good.sound = MakeSoundData(2048, 4660);
  // Copied after all four sections are set, so the two images differ in the GPS tag alone. That
  // one wrong tag is enough to blank every label, though the model code still reads as 3.
  ImageSpec badGps = good;
  badGps.gps->tag = "GPX";

  struct Case {
    const char* name;
    std::vector<std::uint8_t> image;
    int exitCode;
    nlohmann::json expected;  // compared key by key
  };
  // Blanked and empty are different answers: an invalid file gives underscores and exit 3, while
  // an image without sections is valid, with null versions, an empty model label and "0.00" for
  // each part.
  const std::vector<Case> cases = {
      {.name = "valid",
       .image = BuildImage(good),
       .exitCode = 0,
       .expected = {{"valid", true},
                    {"model_code", 3},
                    {"versions", {{"main", "123"}, {"sub", "45"}, {"gps", "7"}, {"sound", "4660"}}},
                    {"labels",
                     {{"1016", "Aulo"}, {"1009", "1.23"}, {"1020", "0.45"}, {"1019", "0.07"}}}}},
      {.name = "wrong GPS tag",
       .image = BuildImage(badGps),
       .exitCode = 3,
       .expected = {{"valid", false},
                    {"model_code", 3},
                    {"labels",
                     {{"1016", "___"}, {"1009", "_.__"}, {"1020", "_.__"}, {"1019", "_.__"}}}}},
      {.name = "no sections",
       .image = BuildImage(ImageSpec{}),
       .exitCode = 0,
       .expected = {{"valid", true},
                    {"model_code", nullptr},
                    {"versions",
                     {{"main", nullptr}, {"sub", nullptr}, {"gps", nullptr}, {"sound", nullptr}}},
                    {"labels",
                     {{"1016", ""}, {"1009", "0.00"}, {"1020", "0.00"}, {"1019", "0.00"}}}}},
      {.name = "short",
       .image = std::vector<std::uint8_t>(5, 0),
       .exitCode = 3,
       .expected = {{"valid", false},
                    {"model_code", nullptr},
                    {"labels",
                     {{"1016", "___"}, {"1009", "_.__"}, {"1020", "_.__"}, {"1019", "_.__"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = dir.Write("image.bin", c.image);
    const ProgramRun run = RunProgram(dir, ORVAN_FWUPDATE_EXE, "info --json " + Quoted(image));
    EXPECT_EQ(run.exitCode, c.exitCode);
    // With exceptions turned off, bad JSON comes back as a discarded value, so the assertion below
    // can show the raw output.
    const auto json = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << run.out;
    // Only the keys a case lists are compared. The invalid cases list no "versions", so what the
    // program prints there is left open. A listed key that is absent makes at() throw, which fails
    // the test.
    for (const auto& [key, value] : c.expected.items()) {
      EXPECT_EQ(json.at(key), value) << key;
    }
    // Compares two truths, so it works both ways: the message must appear with exit 3 and must be
    // absent with exit 0.
    EXPECT_EQ(run.err.find("It is not correct file.") != std::string::npos, c.exitCode == 3);
  }
}

// Main version 105 must show as "1.05", but the sound version is printed undivided, as 9. The JSON
// form must give the same SHA-256 as the text form.
TEST(FwupdateInfo, TextOutputAndErrors) {
  test::TempDir dir;
  ImageSpec spec;
  spec.main = PatternSection(100, 105, 105);
  spec.sound = MakeSoundData(1024, 9);
  const std::vector<std::uint8_t> bytes = BuildImage(spec);
  const std::string image = dir.Write("image.bin", bytes);
  // The fingerprint a log names the image by: of the whole file, as `sha256sum` prints it.
  const std::string sha256 = Sha256Hex(bytes.data(), bytes.size());

  const ProgramRun ok = RunProgram(dir, ORVAN_FWUPDATE_EXE, "info " + Quoted(image));
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_NE(ok.out.find("Aulo"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("1.05"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("Sound: 9"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("SHA-256: " + sha256), std::string::npos) << ok.out;
  const ProgramRun json = RunProgram(dir, ORVAN_FWUPDATE_EXE, "info --json " + Quoted(image));
  // A missing "sha256" falls back to an empty string, which cannot equal the 64 hex digits
  // expected.
  EXPECT_EQ(nlohmann::json::parse(json.out, nullptr, false).value("sha256", ""), sha256)
      << json.out;

  const ProgramRun missing =
      RunProgram(dir, ORVAN_FWUPDATE_EXE, "info " + Quoted(dir.File("no.bin")));
  EXPECT_EQ(missing.exitCode, 3);
  EXPECT_NE(missing.err.find("no.bin"), std::string::npos) << missing.err;

  // No IMAGE at all is a usage error, exit 2, as against exit 3 for an image that is named but
  // cannot be opened.
  EXPECT_EQ(RunProgram(dir, ORVAN_FWUPDATE_EXE, "info").exitCode, 2);
}

// "complete" tells whether an update would find every trailer it checks before it sends
// anything; the "Open" check (valid, labels, exit code) stays as it is for such a file.
TEST(FwupdateInfo, JsonTellsWhetherTheImageIsCompleteForAnUpdate) {
  test::TempDir dir;
  ImageSpec spec;
  spec.main = PatternSection(1000, 123, 123);
  spec.sub = PatternSection(700, 45, 45);
  spec.gps = PatternSection(300, 7, 7);
  spec.sound = MakeSoundData(2048, 4660);
  const std::vector<std::uint8_t> whole = BuildImage(spec);
  // The tag "SDB" forms the last three bytes of the image, since sound comes last, so this cut
  // removes exactly the tag.
  std::vector<std::uint8_t> soundTrailerCut(whole.begin(), whole.end() - 3);
  std::vector<std::uint8_t> soundTagWrong = whole;
  soundTagWrong.back() = 'X';
  // GPS size 300 with byte 11 set: "Open" reads 24 bits, an update all 32.
  std::vector<std::uint8_t> gpsSizeByte11 = whole;
  // Byte 11 is the top byte of the size, the one "Open" leaves out. Setting it to 1 adds 16777216,
  // so an update sees 16777516 bytes of GPS data instead of 300, far past the end of this small
  // file.
  gpsSizeByte11[11] = 1;

  const struct {
    const char* name;
    std::vector<std::uint8_t> image;
    bool complete;
    const char* reason;
  } cases[] = {
      {.name = "whole", .image = whole, .complete = true, .reason = nullptr},
      {.name = "sound trailer cut",
       .image = soundTrailerCut,
       .complete = false,
       .reason = "the file ends before the end of the sound trailer"},
      {.name = "sound tag wrong",
       .image = soundTagWrong,
       .complete = false,
       .reason = "the sound trailer has the tag \"SDX\", not \"SDB\""},
      {.name = "GPS size byte 11",
       .image = gpsSizeByte11,
       .complete = false,
       .reason = "the file ends before the end of the GPS trailer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = dir.Write("image.bin", c.image);
    const ProgramRun run = RunProgram(dir, ORVAN_FWUPDATE_EXE, "info --json " + Quoted(image));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << run.out;
    EXPECT_EQ(json.value("valid", false), true);
    EXPECT_EQ(json.value("complete", nlohmann::json()), c.complete);
    // The fallback 1 is neither a string nor null, so a missing "incomplete_reason" fails in both
    // branches below instead of passing for null.
    const nlohmann::json reason = json.value("incomplete_reason", nlohmann::json(1));
    if (c.reason != nullptr) {
      ASSERT_TRUE(reason.is_string()) << reason;
      EXPECT_NE(reason.get<std::string>().find(c.reason), std::string::npos) << reason;
    } else {
      EXPECT_TRUE(reason.is_null()) << reason;
    }
  }
}

// --wait takes a finite number of seconds from 0 to 86400 (24 hours); anything else is a usage
// error before the command does anything.
TEST(FwupdateOptions, WaitMustBeFiniteSecondsWithinADay) {
  test::TempDir dir;
  const std::string image = dir.Write("image.bin", BuildImage(ImageSpec{}));
  const std::string noPort = " --port " + Quoted(dir.File("no-port"));
  // Both commands must refuse each value in the same way. 86400.5 lies just over the limit, 1e10
  // and 1e300 are finite but too large, and "nan" needs a check of its own kind because it
  // compares false with both bounds.
  for (const std::string& command : {"detect" + noPort, "update " + Quoted(image) + noPort}) {
    for (const char* value : {"1e10", "1e300", "nan", "inf", "-inf", "-1", "86400.5", "x"}) {
      SCOPED_TRACE(command + " --wait " + value);
      const ProgramRun run =
          RunProgram(dir, ORVAN_FWUPDATE_EXE, command + " --wait " + std::string(value));
      EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
      EXPECT_NE(run.err.find("--wait"), std::string::npos) << run.err;
    }
    // In range: the search runs and finds nothing.
    EXPECT_EQ(RunProgram(dir, ORVAN_FWUPDATE_EXE, command + " --wait 0.1").exitCode, 5);
  }
}

#if !defined(_WIN32)
// A FIFO as IMAGE: refused at once with exit 3 (opening it for reading would wait for a writer
// for ever).
TEST(FwupdateInfo, AFifoIsRefusedWithoutWaitingForAWriter) {
  test::TempDir dir;
  test::FifoWatchdog fifo(dir.File("fifo.bin"));
  // Without the FIFO the commands would merely report a missing file, and the test would say
  // nothing about blocking.
  ASSERT_TRUE(fifo.Made());
  // The update names a port that does not exist and waits 0 seconds. Exit 3, not the 5 of a
  // fruitless search, shows that the image is refused before any device is looked for.
  for (const std::string& command :
       {std::string("info "), std::string("info --json "),
        "update --wait 0 --port " + Quoted(dir.File("no-port")) + " "}) {
    SCOPED_TRACE(command);
    const ProgramRun run = RunProgram(dir, ORVAN_FWUPDATE_EXE, command + Quoted(fifo.path()));
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find("not a regular file (a FIFO)"), std::string::npos) << run.err;
  }
  // Checked after all the commands have run, because the exit code and message alone would not
  // tell that one of them had to be rescued.
  EXPECT_EQ(fifo.Rescues(), 0);
}
#endif

#if !defined(_WIN32)
// One size limit for every command: a file over 512 MiB is no image of the device. A sparse
// 4 GiB file (zeros: a header of no sections, which "Open" alone would accept) is refused
// unread, with the same words and exit code, by each command; info --json does not call it
// valid, and the commands that update end before they wait for a device.
TEST(FwupdateCommands, AFileOverTheSizeLimitIsRefusedAlike) {
  test::TempDir dir;
  const std::string huge = dir.Write("huge.bin", {});
  // 4ULL << 30 is 4294967296, eight times the limit; the ULL keeps the shift from overflowing an
  // int. The size is also exactly 2^32, so a length cut to 32 bits would come out as 0 and slip
  // under the limit.
  std::filesystem::resize_file(huge, 4ULL << 30);
  const std::string noPort = " --wait 0 --port " + Quoted(dir.File("no-port")) + " ";
  const std::string words = "orvan-fwupdate: cannot open image file \"" + huge +
                            "\": the file is larger than 512 MiB: no firmware image\n";
  const struct {
    std::string command;
    const char* jsonMember;  // with a JSON object on standard output: its member, and value
    nlohmann::json jsonValue;
  } cases[] = {
      {.command = "info ", .jsonMember = nullptr, .jsonValue = {}},
      {.command = "info --json ", .jsonMember = "valid", .jsonValue = false},
      {.command = "update" + noPort, .jsonMember = nullptr, .jsonValue = {}},
      {.command = "update --json" + noPort,
       .jsonMember = "result",
       .jsonValue = "file_open_failed"},
      {.command = "update-all" + noPort, .jsonMember = nullptr, .jsonValue = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const ProgramRun run = RunProgram(dir, ORVAN_FWUPDATE_EXE, c.command + Quoted(huge));
    EXPECT_EQ(run.exitCode, 3);
    // Compared whole, not searched, so any further line on standard error fails too.
    EXPECT_EQ(run.err, words);
    if (c.jsonMember != nullptr) {
      const auto json = nlohmann::json::parse(run.out, nullptr, false);
      ASSERT_FALSE(json.is_discarded()) << run.out;
      // A missing member falls back to null, which equals neither false nor a result string.
      EXPECT_EQ(json.value(c.jsonMember, nlohmann::json()), c.jsonValue);
    }
  }
}
#endif

// Builds the same image twice, by the program from raw files and by BuildImage in this process,
// and compares every byte. Sub is left out on both sides, which covers an absent section. Sound
// takes no version option, as its version lies within its data.
TEST(FwimageBuild, WritesTheImageTheBuilderMakes) {
  test::TempDir dir;
  ImageSpec spec;
  spec.modelCode = 5;
  spec.main = PatternSection(1000, 123, 123);
  spec.gps = PatternSection(512, 7, 7);
  spec.sound = MakeSoundData(2048, 4660);
  const std::string out = dir.File("out.bin");
  const ProgramRun run =
      RunProgram(dir, ORVAN_FWIMAGE_EXE,
                 "build -o " + Quoted(out) + " --model 5 --main " +
                     Quoted(dir.Write("main.raw", spec.main->data)) + " --main-version 123 --gps " +
                     Quoted(dir.Write("gps.raw", spec.gps->data)) + " --gps-version 7 --sound " +
                     Quoted(dir.Write("sound.raw", *spec.sound)));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(test::ReadBytes(out), BuildImage(spec));
}

// Exit 2 marks an option that is missing or out of range, exit 1 an input file that cannot be
// used. Versions 0 and 1024 and model 64 are refused as out of range. The sound sizes each break
// one rule only: 14 is over the minimum of 12 but no multiple of 4, and 8 is a multiple of 4 but
// too short.
TEST(FwimageBuild, RejectsBadInputWithAClearError) {
  test::TempDir dir;
  const std::string raw = Quoted(dir.Write("main.raw", MakePatternData(100, 1)));
  const std::string out = " -o " + Quoted(dir.File("out.bin"));
  struct Case {
    std::string args;
    int exitCode;
    const char* mentions;
  };
  const std::vector<Case> cases = {
      {.args = "build" + out + " --main " + Quoted(dir.File("none.raw")) + " --main-version 1",
       .exitCode = 1,
       .mentions = "none.raw"},
      {.args = "build" + out + " --main " + raw + " --main-version 0",
       .exitCode = 2,
       .mentions = "main-version"},
      {.args = "build" + out + " --main " + raw + " --main-version 1024",
       .exitCode = 2,
       .mentions = "main-version"},
      {.args = "build" + out + " --main " + raw, .exitCode = 2, .mentions = "main-version"},
      {.args = "build" + out + " --model 64", .exitCode = 2, .mentions = "model"},
      {.args = "build" + out + " --sound " +
               Quoted(dir.Write("odd.raw", std::vector<std::uint8_t>(14))),
       .exitCode = 1,
       .mentions = "multiple of 4"},
      {.args = "build" + out + " --sound " +
               Quoted(dir.Write("tiny.raw", std::vector<std::uint8_t>(8))),
       .exitCode = 1,
       .mentions = "at least 12"},
      {.args = "build --main " + raw + " --main-version 1", .exitCode = 2, .mentions = "output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun run = RunProgram(dir, ORVAN_FWIMAGE_EXE, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
  }
}

// Every program answers --version with its name and the project's version, and nothing else.
TEST(Programs, VersionIsOneLine) {
  test::TempDir dir;
  std::vector<std::pair<std::string, std::string>> programs = {
      {"orvan-fwupdate", ORVAN_FWUPDATE_EXE}, {"orvan-fwimage", ORVAN_FWIMAGE_EXE}};
#if defined(ORVAN_DEVSIM_EXE)
  // The simulator is checked only in builds that define its path; the others test two programs.
  programs.emplace_back("orvan-devsim", ORVAN_DEVSIM_EXE);
#endif
  for (const auto& [name, exe] : programs) {
    SCOPED_TRACE(name);
    ProgramRun run = RunProgram(dir, exe, "--version");
    std::erase(run.out, '\r');  // a Windows build writes CR LF
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Equality, not a search, is what holds the output to a single line; the newline is added here
    // because VersionLine returns the text without it.
    EXPECT_EQ(run.out, VersionLine(name) + "\n");
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace orvan
