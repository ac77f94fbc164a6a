// The engine's one call for one device, RunUpdate, against the simulator's device in memory on
// the fake clock: what it sends for the device's versions and the inputs' overwrite, what it
// reports, the closing query's reading in the report, and that it lets go of the port once.
// No dialog state is involved: the inputs are values and the port is the caller's.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "image/image_builder.h"
#include "image/image_bytes.h"
#include "image/image_check.h"
#include "memory_device_fixture.h"
#include "protocol/section_table.h"
#include "protocol/texts.h"
#include "support/temp_dir.h"
#include "update/run_update.h"

namespace orvan::test {
namespace {

using Result = UpdateReport::Result;

// The events that frame a run, in order.
class FrameEvents : public EngineEvents {
 public:
  void OnRunResult(RunResult result, std::string_view message,
                   const std::optional<RunFailure>&) override {
    seen.push_back("result " + std::string(message));
    results.push_back(result);
  }
  void OnRunFinished() override { seen.push_back("finished"); }
  std::vector<std::string> seen;
  std::vector<RunResult> results;
};

DeviceInfo Device(std::string main, std::string sub, std::string gps, std::uint8_t model = 3) {
  DeviceInfo device;
  device.model = model;
  device.main = std::move(main);
  device.sub = std::move(sub);
  device.gps = std::move(gps);
  return device;
}

class RunUpdateTest : public MemoryDeviceTest {
 protected:
  // An image of all four parts at version 1.05 (Main trailer of `model`), and a device that
  // expects it and reports 1.00 in every section until it has taken it, and `soundVersion`.
  void UseImage(std::uint8_t model = 3, std::uint8_t soundVersion = 1) {
    ImageSpec spec;
    spec.modelCode = model;
    spec.main = PatternSection(1200, 105, 1);
    spec.sub = PatternSection(600, 105, 2);
    spec.gps = PatternSection(300, 105, 3);
    spec.sound = MakeSoundData(5000, 105);
    const std::string path = dir_.Write("image.bin", BuildImage(spec));
    sim::SimConfig config;
    config.expectedImagePath = path;
    config.soundVersionLow = soundVersion;
    port_.reset();
    Attach(config);
    state_.reset();  // the run gets a port of its own; no tool state is involved
    port_ = std::make_unique<CSerialPort>(*system_, clock_);
    inputs_ = RunInputs{};
    inputs_.imageBytes = ReadImageBytes(path, nullptr);
    ASSERT_NE(inputs_.imageBytes, nullptr);
    const ImageCheckResult check = CheckImage(
        inputs_.imageBytes->data(), inputs_.imageBytes->size(), CheckFlavour::StartupRecheck);
    ASSERT_TRUE(check.valid);
    inputs_.file = check.Values();
    inputs_.portReleased = [this] { ++released_; };
    events_ = {};
    released_ = 0;
  }
  void TearDown() override {
    port_.reset();
    MemoryDeviceTest::TearDown();
  }
  UpdateReport Run() { return RunUpdate(inputs_, *port_, events_, stop_); }

  TempDir dir_;
  std::unique_ptr<CSerialPort> port_;
  RunInputs inputs_;
  FrameEvents events_;
  StopRequest stop_;
  int released_ = 0;
};

TEST_F(RunUpdateTest, SendsWhatTheDeviceLacksAndReportsItWithTheClosingQuery) {
  const PartSet all = {Part::Main, Part::Sub, Part::Gps, Part::Sound};
  const struct {
    const char* name;
    DeviceInfo device;  // as the run is told it runs
    bool overwrite;
    std::uint8_t soundVersion;  // the device's, as "RVV" reports it
    PartSet sent, alreadyOnDevice;
    std::string mainAfter, subAfter;  // as the closing query reads them
  } cases[] = {
      {"older everywhere", Device("100", "100", "100"), false, 1, all, {}, "105", "105"},
      {"the same versions", Device("105", "105", "105"), false, 105, {}, all, "100", "100"},
      {"the same versions, overwrite",
       Device("105", "105", "105"),
       true,
       105,
       all,
       {},
       "105",
       "105"},
      {"only Sub older",
       Device("105", "100", "105"),
       false,
       105,
       {Part::Sub},
       PartSet{Part::Main, Part::Gps, Part::Sound},
       "100",
       "105"},
      // Sub not read: Main goes whatever its version says (as a run sees such a device).
      {"Sub not read", AsRunSeesIt(Device("105", "0", "105")), false, 105,
       PartSet{Part::Main, Part::Sub}, PartSet{Part::Gps, Part::Sound}, "105", "105"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseImage(3, c.soundVersion);
    inputs_.device = c.device;
    inputs_.overwrite = c.overwrite;
    const UpdateReport report = Run();
    EXPECT_EQ(report.result, Result::Completed);
    EXPECT_EQ(report.message, text::kUpdateCompleted);
    EXPECT_EQ(PartNames(report.sent), PartNames(c.sent));
    EXPECT_EQ(PartNames(report.sentWhole), PartNames(c.sent));
    EXPECT_EQ(PartNames(report.alreadyOnDevice), PartNames(c.alreadyOnDevice));
    for (const auto& upload : device_->Uploads()) {
      EXPECT_TRUE(upload.endAcknowledged && upload.matchesImage) << upload.command;
    }
    ASSERT_TRUE(report.after.has_value());
    EXPECT_EQ(report.after->port, "MEM0");
    EXPECT_EQ(report.after->main, c.mainAfter);
    EXPECT_EQ(report.after->sub, c.subAfter);
    EXPECT_EQ(report.after->modelCode, std::optional<std::uint8_t>(3));
    EXPECT_EQ(events_.seen, (std::vector<std::string>{"result Update completed!", "finished"}));
    EXPECT_EQ(released_, 1);
  }
}

// Runs that end before the first byte of an upload: nothing taken, the port let go once, no
// closing query.
TEST_F(RunUpdateTest, EndsBeforeSendingWhenTheModelDiffersOrAStopCame) {
  const struct {
    const char* name;
    std::uint8_t imageModel;
    bool stopFirst;
    Result result;
    PartSet notSent;
  } cases[] = {
      {"image of model 1 for an Aulo device", 1, false, Result::ModelMismatch, {}},
      {"stopped before the start", 3, true, Result::Interrupted,
       PartSet{Part::Main, Part::Sub, Part::Gps, Part::Sound}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StopRequest stop;
    if (c.stopFirst) {
      stop.Request();
    }
    UseImage(c.imageModel);
    inputs_.device = Device("100", "100", "100");
    const UpdateReport report = RunUpdate(inputs_, *port_, events_, stop);
    EXPECT_EQ(report.result, c.result);
    EXPECT_TRUE(report.sent.Empty());
    EXPECT_EQ(PartNames(report.notSent), PartNames(c.notSent));
    EXPECT_TRUE(device_->Uploads().empty());
    EXPECT_FALSE(report.after.has_value());
    EXPECT_EQ(events_.seen.back(), "finished");
    EXPECT_EQ(released_, 1);
  }
}

}  // namespace
}  // namespace orvan::test
