// The hand-over between a detection cycle and a run, for the core both dialogs share, on the
// simulator's device in memory and a fake clock: Start is clicked while a cycle's version query
// is under way (its disabling of the buttons had not reached the window yet), so the run waits
// for the cycle, whose query ends after the click. The query's end must not give the buttons
// back nor write the device's status while the run goes, and a second click in that moment
// starts nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/controls.h"
#include "app/dialog_core.h"
#include "image/image_builder.h"
#include "memory_device.h"
#include "protocol/texts.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"

namespace orvan::test {
namespace {

// Clicks Start, twice, as soon as the query's first command word goes out.
class ClickDuringTheQuery : public MemoryDevice::Observer {
 public:
  DialogCore* core = nullptr;
  bool clicked = false;

  void ToolWrote(const std::uint8_t* bytes, std::size_t count) override {
    if (clicked || core == nullptr || count != 1 || bytes[0] != 'K') {
      return;
    }
    clicked = true;
    core->OnStartFwUpdate();
    core->OnStartFwUpdate();
  }
};

TEST(DialogHandOverTest, AQueryThatEndsAfterTheStartClickLeavesTheButtonsToTheRun) {
  TempDir dir;
  ImageSpec spec;
  spec.modelCode = 3;
  spec.main = PatternSection(700, 123, 1);
  spec.sub = PatternSection(300, 45, 2);
  spec.gps = PatternSection(100, 7, 3);
  spec.sound = MakeSoundData(2048, 2);
  const std::string image = dir.Write("fw.bin", BuildImage(spec));

  FakeClock clock;
  sim::SimConfig config;
  config.mainVersion = 100;
  config.subVersion = 40;
  config.gpsVersion = 5;
  config.expectedImagePath = image;
  ClickDuringTheQuery clicker;
  MemoryDevice device(clock, config, std::nullopt, nullptr, &clicker);
  MemorySerialSystem system(clock, device);
  RecordingView view;
  DialogOptions options;
  options.serialSystem = &system;
  options.clock = &clock;
  options.currentDirectory = dir.path().string();
  options.startDetection = false;  // the test runs the cycle itself
  DialogCore core(view, options);
  core.OnInitDialog();
  view.QueueOpenFileAnswer(image);
  core.chooseFile();
  view.Clear();

  clicker.core = &core;
  ASSERT_EQ(core.detection().RunCycle(), LinkOk);
  ASSERT_TRUE(clicker.clicked) << "the cycle ran no version query";
  core.updater().Wait();

  const std::vector<std::string> calls = view.Described();
  const auto click = std::find(calls.begin(), calls.end(), "close off");
  ASSERT_NE(click, calls.end()) << ::testing::PrintToString(calls);
  const auto end = std::find(click, calls.end(), "message " + std::string(text::kUpdateCompleted));
  ASSERT_NE(end, calls.end()) << ::testing::PrintToString(calls);
  const std::vector<std::string> forbidden = {
      "enable " + std::to_string(ctl::kStart) + " on",
      "enable " + std::to_string(ctl::kOpen) + " on", "close on",
      "text " + std::to_string(ctl::kDeviceStatus) + " " + std::string(text::kDetected),
      "text " + std::to_string(ctl::kDeviceStatus) + " " + std::string(text::kNotDetected)};
  for (auto call = click; call != end; ++call) {
    EXPECT_EQ(std::find(forbidden.begin(), forbidden.end(), *call), forbidden.end())
        << *call << " during the run, in:\n"
        << ::testing::PrintToString(calls);
  }
  // One run: every part once.
  EXPECT_EQ(device.Uploads().size(), 4U);
  // The controls come back at the run's end.
  EXPECT_NE(std::find(end, calls.end(), "enable " + std::to_string(ctl::kStart) + " on"),
            calls.end());
}

}  // namespace
}  // namespace orvan::test
