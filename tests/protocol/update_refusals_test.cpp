// The update run against the simulator's device in memory: the retry rules of every upload
// (the table the pseudo-terminal tests run a few cases of), and the rule that a run ends
// "Update completed!" only when every section it sent arrived whole and every "END" was
// acknowledged, over faults at each point of a conversation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/file_check.h"
#include "app/update_thread.h"
#include "image/image_builder.h"
#include "memory_device_fixture.h"
#include "protocol/texts.h"
#include "support/temp_dir.h"
#include "update/refusal_cases.h"

namespace orvan::test {
namespace {

using Result = UpdateReport::Result;

class UpdateInMemoryTest : public MemoryDeviceTest {
 protected:
  // An image of all four parts, newer than the device in every section; the device expects it.
  sim::SimConfig OlderDevice(std::vector<sim::Fault> faults) {
    ImageSpec spec;
    spec.main = PatternSection(1200, 105, 1);  // 3 blocks
    spec.sub = PatternSection(600, 105, 2);    // 2 blocks
    spec.gps = PatternSection(300, 105, 3);    // 1 block
    spec.sound = MakeSoundData(5000, 105);     // 4 blocks
    imagePath_ = dir_.Write("image.bin", BuildImage(spec));
    sim::SimConfig config;
    config.expectedImagePath = imagePath_;
    config.faults = std::move(faults);
    return config;
  }
  // Runs one update as the Start click does, "FW Overwrite" checked.
  UpdateReport RunUpdate() {
    state_->filePath = imagePath_;
    StoreCheckedValues(CheckImageFile(imagePath_, CheckFlavour::OpenChoice), *state_);
    state_->deviceModel.store(3);
    state_->deviceMainVersion.Set("100");
    state_->deviceSubVersion.Set("100");
    state_->deviceGpsVersion.Set("100");
    view_.SetOverwriteChecked(true);
    UpdateReport report;
    UpdateThreadProc(*state_, view_, report);
    return report;
  }

  TempDir dir_;
  std::string imagePath_;
};

TEST_F(UpdateInMemoryTest, EveryPartArrivesWholeAndTheClosingQueryReadsTheNewVersions) {
  Attach(OlderDevice({}));
  const UpdateReport report = RunUpdate();
  EXPECT_EQ(report.result, Result::Completed);
  EXPECT_EQ(PartNames(report.sent), (std::vector<std::string>{"main", "sub", "gps", "sound"}));
  const auto uploads = device_->Uploads();
  ASSERT_EQ(uploads.size(), 4U);
  for (const auto& upload : uploads) {
    EXPECT_TRUE(upload.endAcknowledged && upload.matchesImage) << upload.command;
  }
  EXPECT_EQ(device_->Stats().protocolErrors, 0U)
      << ::testing::PrintToString(device_->Stats().errors);
  EXPECT_EQ(state_->deviceMainVersion.Get(), "105");
  EXPECT_FALSE(report.failure.has_value());
}

class RefusalInMemoryTest : public UpdateInMemoryTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalInMemoryTest, EndsAsTheRetryRulesSay) {
  const RefusalCase& c = GetParam();
  Attach(OlderDevice(
      {{.point = c.point, .kind = c.kind, .command = c.command, .times = c.times, .skip = 0}}));
  const UpdateReport report = RunUpdate();
  EXPECT_EQ(report.result, c.expected);
  if (c.expected == Result::Completed) {
    // Whatever was refused arrived in the end, unchanged.
    const auto uploads = device_->Uploads();
    const auto upload = std::find_if(uploads.begin(), uploads.end(),
                                     [&](const auto& u) { return u.command == c.command; });
    ASSERT_NE(upload, uploads.end());
    EXPECT_TRUE(upload->endAcknowledged && upload->matchesImage);
    EXPECT_EQ(device_->Stats().protocolErrors, 0U);
  } else {
    EXPECT_EQ(report.message, text::kUpdateFailed);
  }
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusalInMemoryTest, ::testing::ValuesIn(RefusalCases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A fault's text as a test's name.
std::string TestNameOf(const char* fault) {
  std::string name = fault;
  std::replace_if(
      name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
  return name;
}

// A fault at one point of one conversation (POINT:KIND:times:skip:command), and how the run
// ends where the retry rules decide it; every run is held to the rule.
struct FaultCase {
  const char* fault;
  std::optional<Result> expected;  // none: either, as long as the rule holds
};

class FaultInMemoryTest : public UpdateInMemoryTest,
                          public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultInMemoryTest, CompletedOnlyWhenEverythingSentArrivedWhole) {
  const FaultCase& c = GetParam();
  Attach(OlderDevice({Fault(c.fault)}));
  const UpdateReport report = RunUpdate();
  if (c.expected) {
    EXPECT_EQ(report.result, *c.expected);
  }
  EXPECT_TRUE(report.result == Result::Completed || report.result == Result::Failed);
  if (report.result == Result::Completed) {
    const auto uploads = device_->Uploads();
    for (const char* command : {"KSU", "KRU", "USG", "VUD"}) {
      const auto whole = std::find_if(uploads.begin(), uploads.end(), [&](const auto& u) {
        return u.command == command && u.endAcknowledged && u.matchesImage;
      });
      EXPECT_NE(whole, uploads.end()) << command << " did not arrive whole";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInMemoryTest,
    ::testing::Values(FaultCase{"syn-echo:wrong:1:0", Result::Failed},
                      FaultCase{"reply-word:silence:1:0:KRU", Result::Failed},
                      FaultCase{"ready:silence:1:0:USG", Result::Failed},
                      FaultCase{"ready:late:1:0:KSU", Result::Failed},
                      FaultCase{"count-echo:silence:1:0:KRU", Result::Completed},
                      FaultCase{"count-echo:short:1:0:KSU", std::nullopt},
                      FaultCase{"go-ahead:silence:1:0:VUD", Result::Failed},
                      FaultCase{"block-number-ack:silence:1:1:KSU", Result::Failed},
                      FaultCase{"block-ack:silence:1:0:KRU", Result::Failed},
                      FaultCase{"block-ack:late:1:0:VUD", std::nullopt},
                      FaultCase{"block-ack:double:1:0:KSU", std::nullopt},
                      FaultCase{"block-ack:stray:1:0:USG", std::nullopt},
                      FaultCase{"block-ack:unplug:1:1:VUD", Result::Failed},
                      FaultCase{"end-ack:silence:1:0:USG", Result::Failed},
                      FaultCase{"end-ack:wrong:1:0:KSU", Result::Failed},
                      FaultCase{"end-ack:late:1:0:VUD", Result::Failed}),
    [](const auto& caseInfo) { return TestNameOf(caseInfo.param.fault); });

// Where a failed run says it failed: a fault at one step of one conversation, and the place
// recorded for it (the phase by its part name).
struct FailurePlaceCase {
  const char* fault;
  const char* part;
  FailedStep step;
  std::optional<std::uint32_t> block;
  DeviceDid device;
};

class FailurePlaceInMemoryTest : public UpdateInMemoryTest,
                                 public ::testing::WithParamInterface<FailurePlaceCase> {};

TEST_P(FailurePlaceInMemoryTest, NamesThePhaseTheStepAndWhatTheDeviceDid) {
  const FailurePlaceCase& c = GetParam();
  Attach(OlderDevice({Fault(c.fault)}));
  const UpdateReport report = RunUpdate();
  ASSERT_EQ(report.result, Result::Failed);
  ASSERT_TRUE(report.failure.has_value());
  EXPECT_EQ(PartName(PartOf(report.failure->phase)), c.part);
  EXPECT_EQ(report.failure->step, c.step);
  EXPECT_EQ(report.failure->block, c.block);
  EXPECT_EQ(report.failure->device, c.device);
}

INSTANTIATE_TEST_SUITE_P(
    Places, FailurePlaceInMemoryTest,
    ::testing::Values(
        FailurePlaceCase{
            "beacon:silence:1000:0", "main", FailedStep::Search, {}, DeviceDid::NotFound},
        FailurePlaceCase{
            "syn-echo:wrong:1:0", "main", FailedStep::SynEcho, {}, DeviceDid::WrongAnswer},
        FailurePlaceCase{
            "reply-word:silence:1:0:KRU", "sub", FailedStep::CommandReply, {}, DeviceDid::NoAnswer},
        FailurePlaceCase{
            "ready:silence:1:0:USG", "gps", FailedStep::Ready, {}, DeviceDid::NoAnswer},
        FailurePlaceCase{
            "ready:wrong:1:0:VUD", "sound", FailedStep::Ready, {}, DeviceDid::WrongAnswer},
        FailurePlaceCase{
            "count-echo:wrong:5:0:KSU", "main", FailedStep::CountEcho, {}, DeviceDid::WrongAnswer},
        FailurePlaceCase{"go-ahead:nak:1:0:VUD", "sound", FailedStep::GoAhead, {}, DeviceDid::Nak},
        FailurePlaceCase{"block-number-ack:nak:5:1:KSU", "main", FailedStep::BlockNumber, 1,
                         DeviceDid::Nak},
        FailurePlaceCase{"block-ack:silence:1:1:KRU", "sub", FailedStep::Block, 1,
                         DeviceDid::NoAnswer},
        FailurePlaceCase{"block-ack:nak:5:2:VUD", "sound", FailedStep::Block, 2, DeviceDid::Nak},
        // A refused "END" (the device's wrong answer to it is a NAK) lets the later phases
        // run; the run is failed all the same, and says where.
        FailurePlaceCase{"end-ack:wrong:1:0:KSU", "main", FailedStep::End, {}, DeviceDid::Nak}),
    [](const auto& caseInfo) { return TestNameOf(caseInfo.param.fault); });

}  // namespace
}  // namespace orvan::test
