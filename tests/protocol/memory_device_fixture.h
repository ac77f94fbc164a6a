// Fixture of the protocol tables: the simulator's device at the far end of an in-memory port,
// on a fake clock, and a tool state whose one port is that port. A conversation of seconds
// takes milliseconds and goes the same way on any machine.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/tool_state.h"
#include "device_simulator.h"
#include "fake_clock.h"
#include "memory_device.h"
#include "memory_serial.h"
#include "support/recording_view.h"

namespace orvan::test {

class MemoryDeviceTest : public ::testing::Test {
 protected:
  // The device as `config` says, and a tool state on its port.
  void Attach(const sim::SimConfig& config = {}) {
    state_.reset();
    system_.reset();
    device_ = std::make_unique<MemoryDevice>(clock_, config);
    system_ = std::make_unique<MemorySerialSystem>(clock_, *device_);
    state_ = std::make_unique<ToolState>(*system_, clock_);
  }
  void TearDown() override {
    state_.reset();
    system_.reset();
    device_.reset();
  }
  std::vector<std::string> Commands() const { return device_->Stats().commands; }

  // Near the tick counter's wrap, so that the waits straddle it.
  FakeClock clock_{0xFFFFF000u};
  std::unique_ptr<MemoryDevice> device_;
  std::unique_ptr<MemorySerialSystem> system_;
  std::unique_ptr<ToolState> state_;
  RecordingView view_;
};

inline sim::Fault Fault(const std::string& text) {
  std::string error;
  const auto fault = sim::ParseFault(text, &error);
  EXPECT_TRUE(fault.has_value()) << error;
  return fault.value_or(sim::Fault{});
}

}  // namespace orvan::test
