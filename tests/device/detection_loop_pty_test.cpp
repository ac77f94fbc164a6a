// Detection cycles against the simulated device: arrival, stay, departure, a device that
// never completes Main, the flag situations, the hand-over to an update, and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "app/controls.h"
#include "app/detection_loop.h"
#include "serial/serial_port.h"
#include "simulated_device.h"
#include "support/temp_dir.h"

namespace orvan::test {
namespace {

using namespace std::chrono_literals;
using sim::FaultKind;
using sim::FaultPoint;
using SteadyClock = std::chrono::steady_clock;

const std::vector<std::string> kAbsent{"text 1023 Detecting device..", "text 1012 ___",
                                       "text 1011 _.__", "text 1006 _.__", "text 1007 _.__"};
const std::vector<std::string> kReadAll{"text 1006 1.23", "text 1012 Aulo", "text 1011 10.23",
                                        "text 1007 0.07"};

sim::SimConfig Aulo() {
  sim::SimConfig config;
  config.modelCode = 3;
  config.mainVersion = 123;
  config.subVersion = 1023;
  config.gpsVersion = 7;
  return config;
}

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds limit = 10s) {
  const auto end = SteadyClock::now() + limit;
  while (!condition()) {
    if (SteadyClock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

using DetectionCycleTest = SimulatedDeviceTest;

TEST_F(DetectionCycleTest, ArrivalIsQueriedOnceThenShownAsDetected) {
  Attach(Aulo());
  DetectionLoop loop(state_, view_);
  EXPECT_EQ(loop.RunCycle(), LinkOk);
  EXPECT_EQ(view_.Described(), Joined({ButtonsOff(), kReadAll, QueryEnd(true)}));
  EXPECT_EQ(state_.deviceNeedsQuery.load(), 0);
  EXPECT_EQ(state_.queryRunning.load(), 0);
  EXPECT_EQ(state_.deviceModel.load(), 3);

  view_.Clear();
  EXPECT_EQ(loop.RunCycle(), LinkOk);
  EXPECT_EQ(view_.Described(), std::vector<std::string>{"text 1023 Device detected!"});
  EXPECT_EQ(Commands(), (std::vector<std::string>{"KNV", "KDV", "VWG"}));
}

// The device's port goes by a name of the test's own, a link that goes with the device: a
// pseudo-terminal's number is handed to another test's device as soon as this one's is gone, so
// its path alone could answer again.
TEST_F(DetectionCycleTest, DepartureShowsPlaceholdersAndReturnIsQueriedAgain) {
  Attach(Aulo());
  const TempDir dir;
  const std::string port = dir.File("device");
  std::filesystem::create_symlink(sim_->PortPath(), port);
  state_.port.SetExplicitPorts({port});
  DetectionLoop loop(state_, view_);
  ASSERT_EQ(loop.RunCycle(), LinkOk);
  state_.versionsReadByUpdate.store(1);  // also cleared by a missed device

  sim_->Unplug();
  std::filesystem::remove(port);
  view_.Clear();
  EXPECT_NE(loop.RunCycle(), LinkOk);
  EXPECT_EQ(view_.Described(), kAbsent);
  EXPECT_EQ(state_.deviceMainVersion.Get(), "0");
  EXPECT_EQ(state_.deviceSubVersion.Get(), "0");
  EXPECT_EQ(state_.deviceGpsVersion.Get(), "0");
  EXPECT_EQ(state_.deviceNeedsQuery.load(), 1);
  EXPECT_EQ(state_.versionsReadByUpdate.load(), 0);

  std::string error;
  ASSERT_TRUE(sim_->Replug(&error)) << error;
  std::filesystem::create_symlink(sim_->PortPath(), port);
  // The device beacons again once its thread has taken the new line, which on a loaded machine
  // can be later than one cycle's window: a cycle that misses it (and so talks to no one) is
  // run again after the loop's pause, as the loop would.
  std::optional<LinkResult> found;
  for (int attempt = 0; attempt < 20 && found != LinkOk; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kDetectionPauseMs));
    }
    view_.Clear();
    found = loop.RunCycle();
  }
  EXPECT_EQ(found, LinkOk);
  EXPECT_EQ(view_.Described(), Joined({ButtonsOff(), kReadAll, QueryEnd(true)}));
}

TEST_F(DetectionCycleTest, NoDeviceShowsPlaceholders) {
  PointAtMissingPort();
  DetectionLoop loop(state_, view_);
  EXPECT_NE(loop.RunCycle(), LinkOk);
  EXPECT_EQ(view_.Described(), kAbsent);
  EXPECT_EQ(state_.deviceMainVersion.Get(), "0");
}

TEST_F(DetectionCycleTest, DeviceThatNeverCompletesMainIsQueriedEveryCycle) {
  sim::SimConfig config = Aulo();
  config.faults = {FaultAt(FaultPoint::ValueAck, FaultKind::Silence, "KNV", 1000)};
  Attach(config);
  DetectionLoop loop(state_, view_);
  const auto oneQuery =
      Joined({ButtonsOff(),
              {"text 1006 _.__", "text 1012 ___", "text 1011 10.23", "text 1007 0.07"},
              QueryEnd(false)});
  for (int cycle = 0; cycle < 2; ++cycle) {
    // The device takes a moment to beacon again after a query; how long depends on the
    // machine's load, so a cycle that misses the beacon (and so talks to no one) is run again,
    // after the loop's own pause, as the loop would.
    std::optional<LinkResult> result;
    for (int attempt = 0; attempt < 20 && result != LinkOk; ++attempt) {
      if (cycle > 0 || attempt > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kDetectionPauseMs));
      }
      const std::size_t commandsBefore = Commands().size();
      view_.Clear();
      result = loop.RunCycle();
      if (result != LinkOk) {
        EXPECT_EQ(Commands().size(), commandsBefore) << "a cycle that missed the beacon talked";
      }
    }
    EXPECT_EQ(result, LinkOk);
    EXPECT_EQ(view_.Described(), oneQuery) << "cycle " << cycle;
    EXPECT_EQ(state_.deviceNeedsQuery.load(), 1);
  }
  EXPECT_EQ(Commands(),
            (std::vector<std::string>{"KNV", "KNV", "KDV", "VWG", "KNV", "KNV", "KDV", "VWG"}));
}

struct FlagCase {
  const char* name;
  std::uint8_t updateRunning, needsQuery, readByUpdate;
  std::optional<LinkResult> result;  // none: the cycle was skipped
  std::vector<std::string> calls;
};

class DetectionFlagTest : public SimulatedDeviceTest,
                          public ::testing::WithParamInterface<FlagCase> {};

// With the device attached: what one cycle does in each situation that runs no query.
TEST_P(DetectionFlagTest, FoundDeviceWithoutQuery) {
  const FlagCase& c = GetParam();
  Attach(Aulo());
  state_.updateRunning.store(c.updateRunning);
  state_.deviceNeedsQuery.store(c.needsQuery);
  state_.versionsReadByUpdate.store(c.readByUpdate);
  DetectionLoop loop(state_, view_);
  EXPECT_EQ(loop.RunCycle(), c.result);
  EXPECT_EQ(view_.Described(), c.calls);
  EXPECT_EQ(state_.updateRunning.load(), c.updateRunning);
  EXPECT_EQ(state_.deviceNeedsQuery.load(), c.needsQuery);
  EXPECT_EQ(state_.versionsReadByUpdate.load(), c.readByUpdate);
  EXPECT_TRUE(Commands().empty());
  if (c.updateRunning) {
    EXPECT_EQ(sim_->Stats().beaconAnswers, 0u);  // the port was not touched
  }
}

INSTANTIATE_TEST_SUITE_P(Situations, DetectionFlagTest,
                         ::testing::Values(FlagCase{.name = "UpdateRunning",
                                                    .updateRunning = 1,
                                                    .needsQuery = 1,
                                                    .readByUpdate = 0,
                                                    .result = std::nullopt,
                                                    .calls = {}},
                                           FlagCase{.name = "ReadByLoop",
                                                    .updateRunning = 0,
                                                    .needsQuery = 0,
                                                    .readByUpdate = 0,
                                                    .result = LinkOk,
                                                    .calls = {"text 1023 Device detected!"}},
                                           FlagCase{.name = "ReadByLoopThenUpdated",
                                                    .updateRunning = 0,
                                                    .needsQuery = 0,
                                                    .readByUpdate = 1,
                                                    .result = LinkOk,
                                                    .calls = {"text 1023 Device detected!"}},
                                           FlagCase{.name = "ReadOnlyByUpdate",
                                                    .updateRunning = 0,
                                                    .needsQuery = 1,
                                                    .readByUpdate = 1,
                                                    .result = LinkOk,
                                                    .calls = {}}),
                         [](const auto& param) { return std::string(param.param.name); });

// An update raises its flag and then takes the port: a cycle that was waiting for the port
// meanwhile must leave it to the update.
TEST_F(DetectionCycleTest, CycleWaitingForThePortYieldsToAnUpdate) {
  Attach(Aulo());
  DetectionLoop loop(state_, view_);
  std::unique_lock portLock(state_.portMutex);
  std::optional<LinkResult> result = LinkNoPort;
  std::thread cycle([&] { result = loop.RunCycle(); });
  std::this_thread::sleep_for(100ms);
  state_.updateRunning.store(1);
  portLock.unlock();
  cycle.join();
  EXPECT_EQ(result, std::nullopt);
  EXPECT_TRUE(view_.Described().empty());
  EXPECT_EQ(sim_->Stats().beaconAnswers, 0u);
}

TEST_F(DetectionCycleTest, LoopFindsTheDeviceAndStopsPromptly) {
  Attach(Aulo());
  DetectionLoop loop(state_, view_);
  std::atomic<int> cycles{0};
  loop.SetCycleObserver([&](std::optional<LinkResult>) { ++cycles; });
  loop.Start();
  EXPECT_TRUE(loop.Running());
  ASSERT_TRUE(WaitFor(
      [&] { return cycles.load() >= 2 && view_.Text(ctl::kDeviceStatus) == "Device detected!"; }));
  const auto before = SteadyClock::now();
  loop.Stop();
  EXPECT_LT(SteadyClock::now() - before, 2s);
  EXPECT_FALSE(loop.Running());
  EXPECT_EQ(view_.Text(ctl::kDeviceMain), "1.23");
  EXPECT_EQ(Commands(), (std::vector<std::string>{"KNV", "KDV", "VWG"}));
}

TEST_F(DetectionCycleTest, StopWhileSearchingEndsPromptly) {
  PointAtMissingPort();
  DetectionLoop loop(state_, view_);
  std::atomic<int> cycles{0};
  loop.SetCycleObserver([&](std::optional<LinkResult>) { ++cycles; });
  loop.Start();
  ASSERT_TRUE(WaitFor([&] { return cycles.load() >= 1; }));
  const auto before = SteadyClock::now();
  loop.Stop();
  EXPECT_LT(SteadyClock::now() - before, 2s);
  EXPECT_FALSE(state_.port.Cancelled());
}

// Forwards to a recording view and lets a test act at one moment of the query.
class HookedView : public View {
 public:
  explicit HookedView(RecordingView& inner) : inner_(inner) {}
  std::function<void(int control)> onText;
  void SetControlText(int control, std::string_view text) override {
    inner_.SetControlText(control, text);
    if (onText) {
      onText(control);
    }
  }
  void EnableControl(int control, bool enabled) override { inner_.EnableControl(control, enabled); }
  void SetProgressRange(std::int32_t low, std::int32_t high) override {
    inner_.SetProgressRange(low, high);
  }
  void SetProgressPos(std::int32_t position) override { inner_.SetProgressPos(position); }
  void EnableCloseCommand(bool enabled) override { inner_.EnableCloseCommand(enabled); }
  void ShowMessage(std::string_view text, MessageIcon icon) override {
    inner_.ShowMessage(text, icon);
  }
  bool IsOverwriteChecked() override { return inner_.IsOverwriteChecked(); }
  std::optional<std::string> AskOpenFile() override { return inner_.AskOpenFile(); }

 private:
  RecordingView& inner_;
};

// The dialog closes while a query runs (here: right after the Main label was set): the loop
// cuts the port's waits short and writes nothing more to the view or the state.
TEST_F(DetectionCycleTest, StopDuringAQueryLeavesViewAndStateAlone) {
  Attach(Aulo());
  HookedView hooked(view_);
  DetectionLoop loop(state_, hooked);
  std::atomic<bool> stopRequested{false};
  SteadyClock::time_point stopTime;
  hooked.onText = [&](int control) {
    if (control == ctl::kDeviceMain && !stopRequested.exchange(true)) {
      stopTime = SteadyClock::now();
      loop.Stop();  // on the loop's own thread: requests the stop, does not join
    }
  };
  loop.Start();
  ASSERT_TRUE(WaitFor([&] { return stopRequested.load(); }));
  loop.Stop();
  EXPECT_LT(SteadyClock::now() - stopTime, 2s);
  EXPECT_EQ(view_.Described(), Joined({ButtonsOff(), {"text 1006 1.23", "text 1012 Aulo"}}));
  EXPECT_EQ(Commands(), std::vector<std::string>{"KNV"});
  EXPECT_EQ(state_.deviceSubVersion.Get(), "");
  EXPECT_EQ(state_.deviceNeedsQuery.load(), 1);
  EXPECT_EQ(state_.queryRunning.load(), 0);
  EXPECT_FALSE(state_.port.Cancelled());
}

}  // namespace
}  // namespace orvan::test
