// The frame of the update run: the work plan by version texts, the file checks of the run,
// the model check, the progress positions, and the hand-over of the port.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <thread>

#include "app/controls.h"
#include "image/image_format.h"
#include "protocol/texts.h"
#include "update_fixture.h"

namespace orvan::test {
namespace {

using Result = UpdateReport::Result;
using std::chrono::milliseconds;

sim::SimConfig Device(std::uint16_t main, std::uint16_t sub, std::uint16_t gps,
                      std::uint8_t soundVersion = 1) {
  sim::SimConfig config;
  config.mainVersion = main;
  config.subVersion = sub;
  config.gpsVersion = gps;
  config.soundVersionLow = soundVersion;
  return config;
}

ImageSpec ThreeSections(std::uint16_t version, std::optional<std::uint16_t> soundVersion = {}) {
  ImageSpec spec;
  spec.main = PatternSection(1000, version, 1);
  spec.sub = PatternSection(600, version, 2);
  spec.gps = PatternSection(300, version, 3);
  if (soundVersion) {
    spec.sound = MakeSoundData(2048, *soundVersion);
  }
  return spec;
}

std::vector<std::string> UploadCommands(const sim::DeviceSimulator& device) {
  std::vector<std::string> commands;
  for (const auto& upload : device.Uploads()) {
    commands.push_back(upload.command);
  }
  return commands;
}

using UpdateRunTest = UpdateTest;

TEST_F(UpdateRunTest, EqualVersionsWithoutOverwriteSendNothingAndStillQueryTheDevice) {
  UseImage(ThreeSections(100));
  StartDevice(Device(100, 100, 100));
  SetDeviceTexts("100", "100", "100");
  const UpdateReport report = RunUpdate(/*overwrite=*/false);

  EXPECT_EQ(report.result, Result::Completed);
  EXPECT_EQ(report.message, text::kUpdateCompleted);
  EXPECT_TRUE(report.phases.empty());
  EXPECT_TRUE(report.sent.Empty());
  EXPECT_EQ(PartNames(report.alreadyOnDevice), (std::vector<std::string>{"main", "sub", "gps"}));
  EXPECT_TRUE(device_->Uploads().empty());
  EXPECT_EQ(Commands(*device_), (std::vector<std::string>{"KNV", "KDV", "VWG"}));
  // No phase ran: the range was 0 ... 10 until the success filled the bar.
  const auto calls = view_.Calls();
  const auto range = std::find_if(calls.begin(), calls.end(), [](const ViewCall& call) {
    return call.kind == ViewCall::Kind::ProgressRange;
  });
  ASSERT_NE(range, calls.end());
  EXPECT_EQ(range->high, 10);
}

TEST_F(UpdateRunTest, EqualSoundVersionIsAskedForAndNotSent) {
  UseImage(ThreeSections(100, /*soundVersion=*/7));
  StartDevice(Device(100, 100, 100, /*soundVersion=*/7));
  SetDeviceTexts("100", "100", "100");
  const UpdateReport report = RunUpdate(/*overwrite=*/false);
  EXPECT_EQ(report.result, Result::Completed);
  EXPECT_TRUE(report.sent.Empty());
  EXPECT_EQ(PartNames(report.alreadyOnDevice),
            (std::vector<std::string>{"main", "sub", "gps", "sound"}));
  EXPECT_TRUE(device_->Uploads().empty());
  EXPECT_EQ(Commands(*device_), (std::vector<std::string>{"RVV", "KNV", "KDV", "VWG"}));
}

TEST_F(UpdateRunTest, DifferentVersionsPickTheirSectionsAndSubZeroForcesMain) {
  const struct {
    const char* main;
    const char* sub;
    const char* gps;
    std::vector<std::string> sent;
    std::vector<std::string> reported;  // the report's "sent"
  } cases[] = {
      {.main = "100", .sub = "99", .gps = "100", .sent = {"KRU"}, .reported = {"sub"}},
      {.main = "100", .sub = "100", .gps = "99", .sent = {"USG"}, .reported = {"gps"}},
      {.main = "99", .sub = "100", .gps = "100", .sent = {"KSU"}, .reported = {"main"}},
      // A Sub version that was not read: Main goes too, though its texts are equal.
      {.main = "100",
       .sub = "0",
       .gps = "100",
       .sent = {"KSU", "KRU"},
       .reported = {"main", "sub"}},
      // The same for GPS on the Aulo model.
      {.main = "100",
       .sub = "100",
       .gps = "0",
       .sent = {"KSU", "USG"},
       .reported = {"main", "gps"}},
  };
  UseImage(ThreeSections(100));
  StartDevice(Device(100, 100, 100));
  for (const auto& c : cases) {
    const std::size_t before = device_->Uploads().size();
    SetDeviceTexts(c.main, c.sub, c.gps);
    const UpdateReport report = RunUpdate(/*overwrite=*/false);
    EXPECT_EQ(report.result, Result::Completed);
    EXPECT_EQ(PartNames(report.sent), c.reported);
    const auto all = UploadCommands(*device_);
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        c.sent)
        << c.main << " " << c.sub << " " << c.gps;
  }
}

TEST_F(UpdateRunTest, ImageLengthOf26IsIncorrectAnd27Passes) {
  StartDevice(Device(100, 100, 100));
  for (const std::size_t length : {26U, 27U}) {
    UseImageBytes(std::vector<std::uint8_t>(length, 0));
    const UpdateReport report = RunUpdate(/*overwrite=*/true);
    if (length == 26) {
      EXPECT_EQ(report.result, Result::FileIncorrect);
      EXPECT_EQ(report.message, text::kFileIncorrect);
    } else {
      // No sections: nothing to send, and the run succeeds.
      EXPECT_EQ(report.result, Result::Completed);
    }
  }
  EXPECT_TRUE(device_->Uploads().empty());
}

// Every trailer a later phase checks is checked before the first phase talks to the device:
// a file that cannot be sent whole ends with "File incorrect!" and the device is left as it
// was (no conversation at all), never half-updated. "Open" accepts some of these files (it
// does not read the sound trailer, and reads the GPS size in 24 bits); the others changed on
// disk after they were chosen.
TEST_F(UpdateRunTest, ATrailerThatWouldFailLaterEndsTheRunBeforeAnythingIsSent) {
  UseImage(ThreeSections(105, /*soundVersion=*/7));
  const std::vector<std::uint8_t> whole = image_;
  const std::size_t mainTrailer = 24 + paddedSize(1000);
  const std::size_t subTrailer = 24 + sectionExtent(1000) + paddedSize(600);
  const std::size_t gpsTrailer = 24 + sectionExtent(1000) + sectionExtent(600) + paddedSize(300);
  const std::size_t soundTrailer = whole.size() - kSoundTrailerSize;
  const auto changed = [&](std::size_t at, char byte) {
    std::vector<std::uint8_t> bytes = whole;
    bytes[at] = static_cast<std::uint8_t>(byte);
    return bytes;
  };
  const auto cut = [&](std::size_t length) {
    return std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(length));
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {.name = "Main tag", .bytes = changed(mainTrailer + 8, 'X')},
      {.name = "Sub magic", .bytes = changed(subTrailer + 2, 'X')},
      {.name = "Sub tag", .bytes = changed(subTrailer + 8, 'X')},
      {.name = "GPS cut", .bytes = cut(gpsTrailer + 5)},
      {.name = "GPS size byte 11", .bytes = changed(11, 1)},
      {.name = "GPS tag", .bytes = changed(gpsTrailer + 6, 'g')},
      {.name = "sound trailer cut", .bytes = cut(whole.size() - 3)},
      {.name = "sound magic", .bytes = changed(soundTrailer, 'q')},
      {.name = "sound tag", .bytes = changed(soundTrailer + 6, 'X')},
  };
  StartDevice(Device(100, 100, 100));
  SetDeviceTexts("100", "100", "100");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseImageBytes(c.bytes);
    view_.Clear();
    const UpdateReport report = RunUpdate(/*overwrite=*/false);
    EXPECT_EQ(report.result, Result::FileIncorrect);
    EXPECT_EQ(report.message, text::kFileIncorrect);
    EXPECT_FALSE(report.fileFault.empty());
    EXPECT_TRUE(report.phases.empty());
    EXPECT_TRUE(report.sent.Empty());
    // The controls come back before the box; the device is not queried again.
    EXPECT_EQ(view_.Described().back(), "message File incorrect!");
    EXPECT_EQ(view_.Messages(), (std::vector<std::string>{std::string(text::kFileIncorrect)}));
  }
  EXPECT_TRUE(device_->Uploads().empty());
  EXPECT_TRUE(Commands(*device_).empty());
}

// The run reads the file whole at its start and sends only those bytes, checked: the file
// rewritten in place with another image of the same layout (a mix of the two would pass every
// trailer check), or cut to nothing, while the device takes the image changes nothing it gets.
// The change is made on the device's thread as the section's command word comes, before the
// device answers: the run cannot go on until it is done.
TEST_F(UpdateRunTest, TheFileChangedDuringTheRunChangesNothingSent) {
  ImageSpec later;
  later.main = PatternSection(1000, 106, 11);
  later.sub = PatternSection(600, 106, 12);
  later.gps = PatternSection(300, 106, 13);
  later.sound = MakeSoundData(2048, 8);
  const struct {
    const char* name;
    const char* when;  // the device's log line at which the file changes
    std::vector<std::uint8_t> becomes;
  } cases[] = {
      {.name = "rewritten as Sub begins", .when = "command \"KRU\"", .becomes = BuildImage(later)},
      {.name = "cut to nothing as Main begins", .when = "command \"KSU\"", .becomes = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A tool state of its own for each device: the search tries the port where it last found
    // the device first, and the previous device's pseudo-terminal may be another test's now.
    state_ = std::make_unique<ToolState>();
    state_->port.SetTrace(&sent_);
    UseImage(ThreeSections(105, /*soundVersion=*/7));
    std::atomic<bool> changed{false};
    onDeviceLog_ = [&](const std::string& line) {
      if (line == c.when && !changed.exchange(true)) {
        dir_.Write("image.bin", c.becomes);  // truncated and written: the same file
      }
    };
    StartDevice(Device(100, 100, 100));
    SetDeviceTexts("100", "100", "100");
    const UpdateReport report = RunUpdate(/*overwrite=*/false);
    device_->Stop();

    EXPECT_TRUE(changed.load());
    EXPECT_EQ(ReadBytes(imagePath_), c.becomes);
    EXPECT_EQ(report.result, Result::Completed);
    EXPECT_EQ(PartNames(report.sent), (std::vector<std::string>{"main", "sub", "gps", "sound"}));
    const auto uploads = device_->Uploads();
    EXPECT_EQ(uploads.size(), 4U);
    for (const auto& upload : uploads) {
      EXPECT_TRUE(upload.checkedAgainstImage && upload.matchesImage) << upload.command;
    }
  }
}

// Only what the run would check counts: a broken trailer of a section the run does not send
// is not read, as before.
TEST_F(UpdateRunTest, ABrokenTrailerOfASectionNotSentDoesNotStopTheRun) {
  UseImage(ThreeSections(105));
  const std::size_t subTrailer = 12 + sectionExtent(1000) + paddedSize(600);  // no sound header
  image_[subTrailer + 2] = 'X';
  UseImageBytes(image_);
  StartDevice(Device(100, 105, 100));
  SetDeviceTexts("100", "105", "100");
  const UpdateReport report = RunUpdate(/*overwrite=*/false);
  EXPECT_EQ(report.result, Result::Completed);
  EXPECT_EQ(UploadCommands(*device_), (std::vector<std::string>{"KSU", "USG"}));
  EXPECT_EQ(PartNames(report.sent), (std::vector<std::string>{"main", "gps"}));
}

TEST_F(UpdateRunTest, ModelCodesOneAndThreeMustAgree) {
  UseImageBytes(std::vector<std::uint8_t>(27, 0));  // no sections: a run that gets going ends
  state_->port.SetExplicitPorts({dir_.File("no-such-port")});
  const struct {
    std::uint8_t fileModel, deviceModel;
    Result expected;
  } cases[] = {
      {.fileModel = 1, .deviceModel = 3, .expected = Result::ModelMismatch},
      {.fileModel = 3, .deviceModel = 3, .expected = Result::Completed},
      {.fileModel = 1,
       .deviceModel = 0,
       .expected = Result::Completed},  // the device's model was not read: no check
  };
  for (const auto& c : cases) {
    view_.Clear();
    state_->fileModel = c.fileModel;
    state_->deviceModel.store(c.deviceModel);
    const UpdateReport report = RunUpdate(/*overwrite=*/false);
    EXPECT_EQ(report.result, c.expected) << int(c.fileModel) << " " << int(c.deviceModel);
    if (c.expected == Result::ModelMismatch) {
      EXPECT_EQ(report.message, text::kNotCorrectModel);
      // The box comes before the controls.
      EXPECT_EQ(view_.Described().back(), "close on");
      EXPECT_TRUE(report.phases.empty());
    }
  }
}

TEST_F(UpdateRunTest, ProgressPositionsFollowThePlan) {
  // Main 100 blocks (span 10) sent, Sub not sent, GPS 4 blocks sent.
  ImageSpec spec;
  spec.main = PatternSection(51000, 105, 1);
  spec.sub = PatternSection(600, 100, 2);
  spec.gps = PatternSection(2000, 105, 3);
  UseImage(spec);
  StartDevice(Device(100, 100, 100));
  SetDeviceTexts("100", "100", "100");
  const UpdateReport report = RunUpdate(/*overwrite=*/false);
  ASSERT_EQ(report.result, Result::Completed);

  std::vector<std::int32_t> main = {2, 3, 4, 5, 6, 7, 10};
  for (std::int32_t i = 0; i < 100; ++i) {
    main.push_back(10 + i);
  }
  EXPECT_EQ(PositionsDuring(view_, "UI"), main);
  EXPECT_EQ(PositionsDuring(view_, "GPS"),
            (std::vector<std::int32_t>{110, 110, 110, 110, 110, 110, 110, 111, 112, 113}));
  // The plan's range: 100 + 4 blocks, span 10, and 10 more that only a success fills.
  const auto calls = view_.Calls();
  const auto range = std::find_if(calls.begin(), calls.end(), [](const ViewCall& call) {
    return call.kind == ViewCall::Kind::ProgressRange;
  });
  ASSERT_NE(range, calls.end());
  EXPECT_EQ(range->high, 124);
  EXPECT_EQ(view_.ProgressHigh(), 1);
  EXPECT_EQ(view_.ProgressPos(), 1);
}

TEST_F(UpdateRunTest, WaitsForADetectionCycleThatHoldsThePortAndRunsOneAtATime) {
  UseImage(ThreeSections(105));
  StartDevice(Device(100, 100, 100));
  SetDeviceTexts("100", "100", "100");
  view_.SetOverwriteChecked(false);

  UpdateRunner runner(*state_, view_);
  std::unique_lock cycle(state_->portMutex);  // a detection cycle is using the port
  ASSERT_TRUE(runner.OnStartFwUpdate());
  for (int i = 0; i < 200 && state_->updateRunning.load() == 0; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(state_->updateRunning.load(), 1);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(device_->Stats().beaconAnswers, 0U);  // the run has not touched the port
  EXPECT_TRUE(runner.Busy());
  EXPECT_FALSE(runner.OnStartFwUpdate());  // a second Start does nothing
  cycle.unlock();

  const auto report = runner.Wait();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->result, Result::Completed);
  EXPECT_EQ(UploadCommands(*device_), (std::vector<std::string>{"KSU", "KRU", "USG"}));
  EXPECT_FALSE(runner.Busy());
}

// The sanitizers' allocators abort instead of failing a large allocation, and they reserve
// address space of their own: the memory test needs the plain allocator. g++ says so with
// __SANITIZE_*__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVAN_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVAN_TEST_SANITIZED 1
#endif
#endif

#if !defined(ORVAN_TEST_SANITIZED)
// Runs one update with little address space left and exits 0 when it ended with the
// failure text in the Sub phase without sending a byte.
void RunWithLimitedMemory(ToolState& state, View& view, const SentBytes& sent) {
  // Room for 96 MiB more than the process maps now: enough for the image the run reads (64 MiB
  // and a little), not for the Sub data's copy besides.
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max =
      pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + (96U << 20);
  setrlimit(RLIMIT_AS, &limit);
  UpdateReport report;
  UpdateThreadProc(state, view, report);
  const bool ok = report.result == Result::Failed && report.message == text::kUpdateFailed &&
                  report.phases == std::vector<std::string>{"RD"} && sent.Writes().empty();
  std::_Exit(ok ? 0 : 1);
}

// Memory for the Sub data that cannot be had ends the run with the failure text before the
// device is searched for; nothing made up is sent. The image is a sparse file with a 64 MiB
// Sub section; the child that runs the update gets 96 MiB of address space to spare.
TEST_F(UpdateRunTest, SubDataThatDoesNotFitInMemoryFailsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr std::uint32_t kSubSize = 64U << 20;
  // A device is there, so only the missing memory stops the run. (Started before the image
  // exists: the simulator need not read the 64 MiB it would expect.)
  StartDevice(Device(100, 100, 100));
  std::vector<std::uint8_t> header(27, 0);
  WriteU32LE(header.data() + 4, kSubSize);
  UseImageBytes(header);
  {
    const std::uint64_t trailer = 12 + paddedSize(kSubSize);
    std::filesystem::resize_file(imagePath_, trailer + 9);
    std::fstream file(imagePath_, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(trailer));
    file.write("\x01\x00QZDHRDM", 9);
  }
  state_->fileSubVersion = "1";

  EXPECT_EXIT(RunWithLimitedMemory(*state_, view_, sent_), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace orvan::test
