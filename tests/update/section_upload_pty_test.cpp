// The section and sound uploads over a pseudo-terminal against the device simulator: what
// arrives, byte for byte, and how refusals, silence and stray bytes end a phase.
#include <gtest/gtest.h>

#include <algorithm>

#include "image/image_format.h"
#include "image/sound_transform.h"
#include "protocol/texts.h"
#include "refusal_cases.h"
#include "update_fixture.h"

namespace orvan::test {
namespace {

constexpr std::uint16_t kFileVersion = 105;
constexpr std::uint16_t kDeviceVersion = 100;
constexpr std::size_t kMainSize = 1000;   // 2 blocks, the last one partly padding
constexpr std::size_t kSubSize = 700;     // 2 blocks
constexpr std::size_t kGpsSize = 512;     // a multiple of 512: a whole block of padding
constexpr std::size_t kSoundSize = 5000;  // 4 blocks; the last 904 bytes are not sent

ImageSpec FullImage() {
  ImageSpec spec;
  spec.main = PatternSection(kMainSize, kFileVersion, 1);
  spec.sub = PatternSection(kSubSize, kFileVersion, 2);
  spec.gps = PatternSection(kGpsSize, kFileVersion, 3);
  spec.sound = MakeSoundData(kSoundSize, kFileVersion);
  return spec;
}

sim::SimConfig OlderDevice(std::vector<sim::Fault> faults = {}) {
  sim::SimConfig config;
  config.mainVersion = config.subVersion = config.gpsVersion = kDeviceVersion;
  config.faults = std::move(faults);
  return config;
}

class SectionUploadTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    UseImage(FullImage());
    SetDeviceTexts("100", "100", "100");
  }

  // The padded region of a section as the file holds it.
  std::vector<std::uint8_t> FileRegion(std::size_t offset, std::size_t size) const {
    return {image_.begin() + static_cast<std::ptrdiff_t>(offset),
            image_.begin() + static_cast<std::ptrdiff_t>(offset + size)};
  }
  std::size_t MainOffset() const { return 24; }
  std::size_t SubOffset() const { return MainOffset() + sectionExtent(kMainSize); }
  std::size_t GpsOffset() const { return SubOffset() + sectionExtent(kSubSize); }
  std::size_t SoundOffset() const { return GpsOffset() + sectionExtent(kGpsSize); }

  // How many section blocks the tool wrote: 512 data bytes and the checksum, in one write.
  std::size_t SectionBlockWrites() const {
    const auto writes = sent_.Writes();
    return static_cast<std::size_t>(
        std::count_if(writes.begin(), writes.end(), [](const auto& w) { return w.size() == 513; }));
  }
};

TEST_F(SectionUploadTest, EverySectionAndTheSoundDataArriveByteExact) {
  StartDevice(OlderDevice());
  const UpdateReport report = RunUpdate(/*overwrite=*/true);

  EXPECT_EQ(report.result, UpdateReport::Result::Completed);
  EXPECT_EQ(report.message, text::kUpdateCompleted);
  EXPECT_EQ(report.phases, (std::vector<std::string>{"UI", "RD", "GPS", "Sound data"}));
  EXPECT_EQ(PartNames(report.sent), (std::vector<std::string>{"main", "sub", "gps", "sound"}));

  const auto uploads = device_->Uploads();
  ASSERT_EQ(uploads.size(), 4U);
  const struct {
    const char* command;
    std::size_t offset, size;
  } sections[] = {{.command = "KSU", .offset = MainOffset(), .size = paddedSize(kMainSize)},
                  {.command = "KRU", .offset = SubOffset(), .size = paddedSize(kSubSize)},
                  {.command = "USG", .offset = GpsOffset(), .size = paddedSize(kGpsSize)}};
  for (const auto& section : sections) {
    const sim::ReceivedUpload* upload = FindUpload(uploads, section.command);
    ASSERT_NE(upload, nullptr) << section.command;
    EXPECT_EQ(upload->announcedBlocks, section.size / 512) << section.command;
    EXPECT_EQ(upload->data, FileRegion(section.offset, section.size)) << section.command;
    EXPECT_TRUE(upload->endAcknowledged) << section.command;
  }
  // Sound: whole 1024-byte blocks of the file, each passed through the transform.
  std::vector<std::uint8_t> sound = FileRegion(SoundOffset(), 4 * 1024);
  SoundTransform(sound.data(), sound.size());
  const sim::ReceivedUpload* upload = FindUpload(uploads, "VUD");
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(upload->announcedBlocks, 4U);
  EXPECT_EQ(upload->data, sound);

  // "FW Overwrite" sends the sound data without asking for the device's sound version; the
  // run ends with a fresh version query.
  const auto commands = Commands(*device_);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "RVV"), 0);
  ASSERT_GE(commands.size(), 3U);
  EXPECT_EQ(std::vector<std::string>(commands.end() - 3, commands.end()),
            (std::vector<std::string>{"KNV", "KDV", "VWG"}));
  EXPECT_EQ(device_->Stats().protocolErrors, 0U);
  EXPECT_EQ(state_->versionsReadByUpdate.load(), 1);
  EXPECT_EQ(view_.ProgressHigh(), 1);
  EXPECT_EQ(view_.ProgressPos(), 1);
  EXPECT_TRUE(view_.Enabled(1002));
  EXPECT_TRUE(view_.Enabled(1000));
  EXPECT_TRUE(view_.CloseEnabled());
}

class RefusalTest : public SectionUploadTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, EndsAsTheRetryRulesSay) {
  const RefusalCase& c = GetParam();
  StartDevice(OlderDevice(
      {{.point = c.point, .kind = c.kind, .command = c.command, .times = c.times, .skip = 0}}));
  const UpdateReport report = RunUpdate(/*overwrite=*/true);
  EXPECT_EQ(report.result, c.expected);
  if (c.expected == UpdateReport::Result::Completed) {
    // Whatever was refused arrived in the end, unchanged.
    const auto uploads = device_->Uploads();
    const sim::ReceivedUpload* upload = FindUpload(uploads, c.command);
    ASSERT_NE(upload, nullptr);
    EXPECT_TRUE(upload->endAcknowledged);
    EXPECT_EQ(device_->Stats().protocolErrors, 0U);
  } else {
    EXPECT_EQ(report.message, text::kUpdateFailed);
    EXPECT_EQ(view_.ProgressPos(), 0);
  }
}

using sim::FaultKind;
using sim::FaultPoint;
using Result = UpdateReport::Result;

// The whole table runs in memory (tests/protocol); a few cases run here end to end.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::ValuesIn(RefusalCases({"MainBlockNakFourTimes", "SoundBlockNakFiveTimes",
                                      "SubReadyAfterStrayByte", "GoAheadNak"})),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(SectionUploadTest, SilenceAfterABlockFailsAtOnceWithoutARepeat) {
  StartDevice(OlderDevice({{.point = FaultPoint::BlockAck,
                            .kind = FaultKind::Silence,
                            .command = "KRU",
                            .times = 1,
                            .skip = 0}}));
  const UpdateReport report = RunUpdate(/*overwrite=*/true);
  EXPECT_EQ(report.result, Result::Failed);
  EXPECT_EQ(report.phases, (std::vector<std::string>{"UI", "RD"}));
  // Main's two blocks, then Sub's first block once: Sub is reported as sent, though not whole.
  EXPECT_EQ(SectionBlockWrites(), 3U);
  EXPECT_EQ(PartNames(report.sent), (std::vector<std::string>{"main", "sub"}));
}

TEST_F(SectionUploadTest, AMissedCountEchoIsSentAgainWithoutNak) {
  StartDevice(OlderDevice({{.point = FaultPoint::CountEcho,
                            .kind = FaultKind::Silence,
                            .command = "KSU",
                            .times = 1,
                            .skip = 0}}));
  const UpdateReport report = RunUpdate(/*overwrite=*/true);
  EXPECT_EQ(report.result, Result::Completed);
  // The Main count (0, 0, 2, 0 as single-byte writes) goes out twice in a row.
  const auto writes = sent_.Writes();
  const std::vector<std::vector<std::uint8_t>> count = {{0}, {0}, {2}, {0}};
  const auto first = std::search(writes.begin(), writes.end(), count.begin(), count.end());
  ASSERT_NE(first, writes.end());
  EXPECT_TRUE(std::equal(count.begin(), count.end(), first + 4));
}

// The run checks the tags of the sections it sends before the first phase begins, so a wrong
// tag ends it with "File incorrect!" before "SYN" (the phase's own check after "SYN" stays).
TEST_F(SectionUploadTest, AWrongTagIsFoundBeforeTheDeviceIsSpokenTo) {
  ImageSpec spec = FullImage();
  spec.main->tag = "RDM";
  UseImage(spec);
  StartDevice(OlderDevice());
  const UpdateReport report = RunUpdate(/*overwrite=*/true);
  EXPECT_EQ(report.result, Result::FileIncorrect);
  EXPECT_EQ(report.message, text::kFileIncorrect);
  EXPECT_EQ(report.fileFault, "the Main trailer has the tag \"RDM\", not \"MAI\"");
  EXPECT_EQ(device_->Stats().conversations, 0U);
}

TEST_F(SectionUploadTest, ARefusedEndOfAnEarlierPhaseFailsTheRunThoughLaterPhasesRun) {
  StartDevice(OlderDevice({{.point = FaultPoint::EndAck,
                            .kind = FaultKind::Silence,
                            .command = "KSU",
                            .times = 1,
                            .skip = 0}}));
  const UpdateReport report = RunUpdate(/*overwrite=*/true);
  EXPECT_EQ(report.result, Result::Failed);
  EXPECT_EQ(report.message, text::kUpdateFailed);
  // The wire behaviour stays: the later phases still ran and were taken.
  EXPECT_EQ(report.phases, (std::vector<std::string>{"UI", "RD", "GPS", "Sound data"}));
  const auto uploads = device_->Uploads();
  const sim::ReceivedUpload* sub = FindUpload(uploads, "KRU");
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->endAcknowledged);
  EXPECT_EQ(state_->versionsReadByUpdate.load(), 0);
}

// A device that sends the sound data's count echo twice, on a line where bytes take their time:
// the second copy is still arriving when the go-ahead is read. Read as the go-ahead and as the
// answer to a block, it had the tool send a block twice (the device took the repeat as the
// next block) and take the answer to its last block for the answer to "END": "Update
// completed!" for sound data the device never took. Whatever the run reports, the device must
// have what it says; here the line settles, so the sound data arrive whole. Six blocks echo as
// 06 00: a left-over that looks like the device's ACK.
class DoubledSoundCountEchoTest : public SectionUploadTest,
                                  public ::testing::WithParamInterface<std::size_t> {};

TEST_P(DoubledSoundCountEchoTest, CompletesOnlyWithTheSoundDataTakenWhole) {
  const std::size_t blocks = GetParam();
  ImageSpec spec = FullImage();
  spec.sound = MakeSoundData(blocks * 1024, kFileVersion);
  UseImage(spec);
  sim::SimConfig config = OlderDevice({{.point = FaultPoint::CountEcho,
                                        .kind = FaultKind::Double,
                                        .command = "VUD",
                                        .times = 1,
                                        .skip = 0}});
  config.pacing = true;
  StartDevice(config);
  const UpdateReport report = RunUpdate(/*overwrite=*/true);

  EXPECT_EQ(report.result, Result::Completed);
  const auto uploads = device_->Uploads();
  const sim::ReceivedUpload* sound = FindUpload(uploads, "VUD");
  ASSERT_NE(sound, nullptr);
  std::vector<std::uint8_t> expected = FileRegion(SoundOffset(), blocks * 1024);
  SoundTransform(expected.data(), expected.size());
  EXPECT_EQ(sound->data, expected);
  EXPECT_TRUE(sound->endAcknowledged);
  EXPECT_EQ(device_->Stats().errors, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(SoundBlocks, DoubledSoundCountEchoTest, ::testing::Values(4U, 6U));

}  // namespace
}  // namespace orvan::test
