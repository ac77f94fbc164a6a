/*
 * Drives DialogCore without a window: a fixture test builds a core over a RecordingView, runs
 * OnInitDialog, and then compares the recorded calls, the settings file and the core's state with
 * what it expects. An answer to the file question has to be queued in the view before chooseFile
 * asks it. The view is cleared between steps so that a comparison covers one step only. Tests that
 * start an update wait for its report before they look at the messages.
 */
#include "app/dialog_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/controls.h"
#include "image/image_builder.h"
#include "protocol/texts.h"
#include "support/recording_view.h"
#include "support/settings_lines.h"
#include "support/temp_dir.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>

#include "support/fifo_watchdog.h"
#endif

namespace orvan {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
// A constant instead of #if, so that the test which skips itself on Windows is still compiled
// there.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif
using test::RecordingView;
using Strings = std::vector<std::string>;

// An image with Main 1.23, Sub 0.45 and GPS 0.07; `mainModel` goes into the Main trailer,
// `gpsTag` replaces the GPS section's tag.
std::vector<std::uint8_t> SampleImage(std::uint8_t mainModel = 3, std::string gpsTag = "") {
  ImageSpec spec;
  spec.modelCode = mainModel;
  // The second argument is the version in hundredths: 123 is shown as 1.23 and 7 as 0.07, while
  // the state keeps the bare digits "123" and "7".
  spec.main = PatternSection(700, 123, 1);
  spec.sub = PatternSection(300, 45, 2);
  spec.gps = PatternSection(100, 7, 3);
  // "GPX" here makes the image that chooseFile refuses, although the other two sections stay good.
  spec.gps->tag = gpsTag;
  return BuildImage(spec);
}

// The calls a model 3 image causes, in order: the model label, then three versions, with control
// 1002 enabled after each one. Comparisons are against the whole list, so a changed order fails
// too.
const Strings kSampleLabels = {"text 1016 Aulo", "text 1009 1.23", "enable 1002 on",
                               "text 1020 0.45", "enable 1002 on", "text 1019 0.07",
                               "enable 1002 on"};

// The core is a local of each test body, so it is destroyed before the view, the options and the
// folder held here.
class DialogCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.currentDirectory = dir_.path().string();
    options_.startDetection = false;
  }

  std::string IniPath() const {
    return (dir_.path() / std::string(text::kSettingsFileName)).string();
  }
  // Read in binary, so that \r\n and \n stay distinct in comparisons.
  std::string Ini() const {
    std::ifstream in(IniPath(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The unnamed stream truncates the old content and closes at the end of the statement, so the
  // file is complete before a core reads it.
  void WriteIni(const std::string& content) const {
    std::ofstream(IniPath(), std::ios::binary) << content;
  }
  std::string WriteImage(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const auto path = (dir_.path() / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  test::TempDir dir_;
  DialogOptions options_;
  RecordingView view_;
};

TEST_F(DialogCoreTest, FirstStartInAnEmptyFolderCreatesTheSettingsAndShowsTheDefaultName) {
  DialogCore core(view_, options_);
  core.OnInitDialog();

  // Ini() also gives "" for a missing file, so existence needs its own check.
  EXPECT_TRUE(fs::exists(IniPath()));
  EXPECT_EQ(Ini(), "");
  EXPECT_EQ(core.state().iniPath, IniPath());
  EXPECT_EQ(view_.Described(), Strings{"text 1001  "});  // the default name " ", nothing else
  EXPECT_EQ(core.state().filePath, " ");
  EXPECT_EQ(core.state().fileName, "");
  EXPECT_EQ(core.state().updateRunning.load(), 0);
  EXPECT_EQ(core.state().versionsReadByUpdate.load(), 0);
  EXPECT_EQ(core.state().logEnabled, 0);
  EXPECT_TRUE(core.CanClose());
}

TEST_F(DialogCoreTest, StartRechecksTheRememberedImageWithoutWritingTheSettings) {
  struct Case {
    const char* name;
    std::uint8_t model;
    Strings expected;
  };
  // The re-check accepts any model code and leaves the model label alone for another code.
  Strings otherModel = {"text 1009 1.23", "enable 1002 on", "text 1020 0.45",
                        "enable 1002 on", "text 1019 0.07", "enable 1002 on"};
  const Case cases[] = {{.name = "aulo.bin", .model = 3, .expected = kSampleLabels},
                        {.name = "other.bin", .model = 1, .expected = otherModel}};
  for (const auto& c : cases) {
    const std::string path = WriteImage(c.name, SampleImage(c.model));
    // The CRLF line ends and the [logging] section are compared byte for byte after the start, so
    // even a rewrite that kept the values but changed the form would show.
    const std::string ini = "[latest_file]\r\nFILE_PATH=" + path + "\r\nFILE_NAME=" + c.name +
                            "\r\n[logging]\r\nlog enabled=1\r\n";
    WriteIni(ini);
    view_.Clear();
    DialogCore core(view_, options_);
    core.OnInitDialog();

    // The label comes from FILE_NAME, not from the path: "text 1001 aulo.bin" comes first, then
    // seven calls for model 3 or six for model 1, which has no model label.
    Strings expected{std::string("text 1001 ") + c.name};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(view_.Described(), expected) << c.name;
    EXPECT_EQ(Ini(), ini) << c.name;
    EXPECT_EQ(core.state().filePath, path);
    EXPECT_EQ(core.state().fileName, "");  // set by the data exchange of "Open" only
    EXPECT_EQ(core.state().fileModel, c.model);
    EXPECT_EQ(core.state().fileMainVersion, "123");
    EXPECT_EQ(core.state().fileGpsVersion, "7");
    EXPECT_EQ(core.state().logEnabled, 1);
  }
}

TEST_F(DialogCoreTest, RememberedValuesAreCutToTheirBuffers) {
  // 300 characters exceed both limits, which differ: 259 are kept of the path and 254 of the name
  // shown.
  WriteIni("[latest_file]\nFILE_PATH=" + std::string(300, 'p') +
           "\nFILE_NAME=" + std::string(300, 'n') + "\n");
  DialogCore core(view_, options_);
  core.OnInitDialog();
  EXPECT_EQ(core.state().filePath, std::string(259, 'p'));
  EXPECT_EQ(view_.Text(ctl::kFileName), std::string(254, 'n'));
}

TEST_F(DialogCoreTest, ChoosingAFile) {
  const std::string valid = WriteImage("good.bin", SampleImage());
  const std::string invalid = WriteImage("badgps.bin", SampleImage(3, "GPX"));
  // On POSIX the backslash is an ordinary character of a file name, so the expected "gone.bin"
  // shows that the core itself splits at it.
  const std::string missing = (dir_.path() / "sub\\gone.bin").string();
  const std::string validIni = "[latest_file]\nFILE_PATH=" + valid + "\nFILE_NAME=good.bin\n";

  struct Case {
    const char* what;
    std::optional<std::string> answer;
    Strings calls;    // after "ask file"
    std::string ini;  // afterwards (the settings start empty)
    std::string fileName;
  };
  Strings validCalls{"text 1001 good.bin"};
  validCalls.insert(validCalls.end(), kSampleLabels.begin(), kSampleLabels.end());
  // A refused image first sets the labels and the button like a good one; the message and the
  // placeholders come after. Only the valid case writes settings, but filePath takes any answer
  // given, even that of a missing file.
  const Case cases[] = {
      {.what = "valid",
       .answer = valid,
       .calls = validCalls,
       .ini = validIni,
       .fileName = "good.bin"},
      {.what = "invalid",
       .answer = invalid,
       .calls = {"text 1001 badgps.bin", "text 1016 Aulo", "text 1009 1.23", "enable 1002 on",
                 "text 1020 0.45", "enable 1002 on", "text 1019 0.07", "enable 1002 on",
                 "message It is not correct file.", "text 1016 ___", "text 1009 _.__",
                 "text 1020 _.__", "text 1019 _.__"},
       .ini = "",
       .fileName = "badgps.bin"},
      {.what = "cannot open",
       .answer = missing,
       .calls = {},
       .ini = "",
       .fileName = "gone.bin"},  // no message; name after the backslash
      {.what = "cancel",
       .answer = std::nullopt,
       .calls = {},
       .ini = "",
       .fileName = " "},  // what the edit showed
  };
  for (const auto& c : cases) {
    // Without this reset, the file remembered by the valid case would be re-checked when the next
    // case starts.
    WriteIni("");
    view_.Clear();
    DialogCore core(view_, options_);
    core.OnInitDialog();
    // Drops the calls of the start, so that the list begins with "ask file".
    view_.Clear();
    view_.QueueOpenFileAnswer(c.answer);
    core.chooseFile();

    Strings expected{"ask file"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(view_.Described(), expected) << c.what;
    EXPECT_EQ(Ini(), test::SettingsLines(c.ini)) << c.what;
    EXPECT_EQ(core.state().filePath, c.answer.value_or(" ")) << c.what;
    EXPECT_EQ(core.state().fileName, c.fileName) << c.what;
  }
}

#if !defined(_WIN32)
// A FIFO is a file that cannot be opened: "Open" shows nothing and writes no settings, and a
// run on it ends with "File open failed!". Neither waits for a writer.
TEST_F(DialogCoreTest, AFifoCannotBeOpenedByOpenNorByTheRun) {
  test::FifoWatchdog fifo((dir_.path() / "fifo.bin").string());
  ASSERT_TRUE(fifo.Made());
  DialogCore core(view_, options_);
  core.OnInitDialog();
  // Taken after OnInitDialog, which creates the settings file when there is none.
  const std::string ini = Ini();
  view_.Clear();
  view_.QueueOpenFileAnswer(fifo.path());
  core.chooseFile();
  EXPECT_EQ(view_.Described(), Strings{"ask file"});
  EXPECT_EQ(Ini(), ini);

  // chooseFile keeps the path although it could not open it, and the run below depends on that.
  ASSERT_EQ(core.state().filePath, fifo.path());
  core.OnStartFwUpdate();
  const auto report = core.updater().Wait();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->result, UpdateReport::Result::FileOpenFailed);
  EXPECT_EQ(view_.Messages(), Strings{std::string(text::kFileOpenFailed)});
  EXPECT_EQ(fifo.Rescues(), 0);
}

// A file over the size limit (here an image that grew to a sparse 4 GiB) is no image: "Open"
// treats it as a file that cannot be opened, and a run on it ends with "File open failed!"
// without reading it into memory.
TEST_F(DialogCoreTest, AFileOverTheSizeLimitCannotBeOpenedByOpenNorByTheRun) {
  // A port that does not exist, so a run that got past the size check would reach no real device.
  options_.ports = {(dir_.path() / "no-port").string()};
  const std::string path = WriteImage("grown.bin", SampleImage());
  // Exactly 4294967296 bytes, which a size cut to 32 bits would turn into 0. The ULL matters: 4 <<
  // 30 does not fit a 32-bit int.
  fs::resize_file(path, 4ULL << 30);
  DialogCore core(view_, options_);
  core.OnInitDialog();
  const std::string ini = Ini();
  view_.Clear();
  view_.QueueOpenFileAnswer(path);
  core.chooseFile();
  EXPECT_EQ(view_.Described(), Strings{"ask file"});
  EXPECT_EQ(Ini(), ini);

  ASSERT_EQ(core.state().filePath, path);
  core.OnStartFwUpdate();
  const auto report = core.updater().Wait();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->result, UpdateReport::Result::FileOpenFailed);
  EXPECT_EQ(view_.Messages(), Strings{std::string(text::kFileOpenFailed)});
}
#endif

// A write killed before its rename leaves its temporary file beside the settings; the next
// start removes those of processes that no longer run, and nothing else.
TEST_F(DialogCoreTest, StartRemovesTemporariesThatKilledWritesLeft) {
#if defined(_WIN32)
  const long self = _getpid();
#else
  const long self = getpid();
#endif
  const std::string ini = IniPath();
  const std::string dead = ini + ".tmp2147483647-3";  // no process has this id
  const std::string running = ini + ".tmp" + std::to_string(self) + "-0";
  // Near misses of the pattern .tmp, process id, dash, number: one has no id, one has a letter
  // before the digits and one has another suffix.
  const std::string others[] = {ini + ".tmp-notes", ini + ".tmpx1-2", ini + ".bak"};
  for (const std::string& path : {dead, running, others[0], others[1], others[2]}) {
    std::ofstream(path, std::ios::binary) << "[latest_file]\nFILE_PATH=half";
  }
  DialogCore core(view_, options_);
  core.OnInitDialog();
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(running));  // perhaps a write under way right now
  for (const std::string& other : others) {
    EXPECT_TRUE(fs::exists(other)) << other;
  }
}

TEST_F(DialogCoreTest, ARunningVersionQueryKeepsStartDisabled) {
  const std::string path = WriteImage("good.bin", SampleImage());
  DialogCore core(view_, options_);
  core.OnInitDialog();
  // Set by hand after the start, so no real query has to be running.
  core.state().queryRunning = 1;
  view_.Clear();
  view_.QueueOpenFileAnswer(path);
  core.chooseFile();
  for (const auto& call : view_.Described())
    EXPECT_NE(call, "enable 1002 on");
  // The version did arrive, so the missing enable call is not due to an image that was never read.
  EXPECT_EQ(view_.Text(ctl::kFileMain), "1.23");
}

TEST_F(DialogCoreTest, ATooLongCurrentDirectoryUsesTheRelativeSettingsName) {
  if (kWindows) {
    GTEST_SKIP() << "Windows does not make a directory this deep the current one";
  }
  // Each step adds 41 characters, the separator included, until the path has at least 300.
  fs::path deep = dir_.path();
  while (deep.string().size() < 300)
    deep /= std::string(40, 'd');
  fs::create_directories(deep);
  const fs::path previous = fs::current_path();
  // The current directory belongs to the whole process. The inner block destroys the core before
  // it is set back, and that happens before the fixture's folder goes away.
  fs::current_path(deep);
  {
    // Fresh options, because options_ names the short temporary folder as the current directory.
    DialogOptions options;
    options.startDetection = false;
    DialogCore core(view_, options);
    core.OnInitDialog();
    EXPECT_EQ(core.state().iniPath, std::string(text::kSettingsFileName));
    EXPECT_TRUE(fs::exists(deep / std::string(text::kSettingsFileName)));
  }
  fs::current_path(previous);
}

TEST(SettingsPathTest, OnlyATooLongCurrentDirectoryGivesTheRelativeName) {
  const std::string name(text::kSettingsFileName);
  const fs::path shortDir = fs::path("short");
  fs::path deep = "top";
  // From the 3 characters of "top" the length reaches 290 after seven steps and 331 after eight.
  // Nothing is created on the disk, as only the strings count here.
  while (deep.string().size() < 300)
    deep /= std::string(40, 'd');
  EXPECT_EQ(SettingsPathIn(shortDir.string(), true), (shortDir / name).string());
  EXPECT_EQ(SettingsPathIn(deep.string(), true), name);
  // With false as the second argument, the same long folder is kept in the path.
  EXPECT_EQ(SettingsPathIn(deep.string(), false), (deep / name).string());
}

TEST_F(DialogCoreTest, ShutdownStopsTheDetectionLoopPromptly) {
  options_.startDetection = true;
  // With no port to find, the loop is still searching when Shutdown is called.
  options_.ports = {(dir_.path() / "no-such-port").string()};
  DialogCore core(view_, options_);
  core.OnInitDialog();
  // Checked first, since a loop that never started would pass the two checks after Shutdown as
  // well.
  EXPECT_TRUE(core.detection().Running());
  const auto start = std::chrono::steady_clock::now();
  core.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(core.detection().Running());
}

}  // namespace
}  // namespace orvan
