// Fixture for device tests: the tool state and a recording view, with the simulator on a
// pseudo-terminal as the one port the search looks at.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/tool_state.h"
#include "device_simulator.h"
#include "support/recording_view.h"

namespace orvan::test {

// Sets up what a device test needs so that the port search meets one path: the simulator's
// pseudo-terminal after Attach, or a path that leads nowhere after PointAtMissingPort. The test
// then runs the code under test on state_, with its events going to view_. The expected calls are
// put together as lists of strings by Joined, so the order of the calls is compared along with
// their texts.
inline constexpr char kMissingPort[] = "/dev/orvan-test-no-such-port";

// Calls of a detection cycle around a version query.
inline std::vector<std::string> ButtonsOff() {
  return {"enable 1002 off", "enable 1000 off"};
}
inline std::vector<std::string> QueryEnd(bool mainRead) {
  return {"enable 1000 on", "enable 1002 on", "close on",
          std::string("text 1023 ") + (mainRead ? "Device detected!" : "Device not detected!")};
}
inline std::vector<std::string> Joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// For example, "KNV" with times 2 spoils both the first request and its repeat, while with times 1
// the repeat is answered.
inline sim::Fault FaultAt(sim::FaultPoint point, sim::FaultKind kind, std::string command,
                          int times) {
  sim::Fault fault;
  fault.point = point;
  fault.kind = kind;
  fault.command = std::move(command);
  fault.times = times;
  return fault;
}

class SimulatedDeviceTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns from Attach alone, so after a failed start the test body still runs on,
  // with the port list unset.
  void Attach(sim::SimConfig config = {}) {
    if (std::getenv("ORVAN_TEST_SIM_LOG") != nullptr) {
      config.log = [](const std::string& line) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::fprintf(
            stderr, "sim %lld: %s\n",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 100000),
            line.c_str());
      };
    }
    sim_ = std::make_unique<sim::DeviceSimulator>(std::move(config));
    std::string error;
    ASSERT_TRUE(sim_->Start(&error)) << error;
    state_.port.SetExplicitPorts({sim_->PortPath()});
  }
  void PointAtMissingPort() { state_.port.SetExplicitPorts({kMissingPort}); }
  // Needs Attach first: sim_ is null until then.
  std::vector<std::string> Commands() const { return sim_->Stats().commands; }

  ToolState state_;
  RecordingView view_;
  std::unique_ptr<sim::DeviceSimulator> sim_;
};

}  // namespace orvan::test
