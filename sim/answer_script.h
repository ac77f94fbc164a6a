// A script for the device's answers: at every fault point (device_simulator.h) it decides what
// the device sends and when, instead of the device's fault plan. The update fuzzer takes every
// answer and its timing from its input this way, so the device it drives is the simulator's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_simulator.h"

namespace orvan::sim {

struct ScriptedAnswer {
  bool unplug = false;              // the device goes away here
  std::vector<std::uint8_t> bytes;  // what it sends; empty: nothing (as the fault "silence")
  std::uint32_t delayMs = 0;        // how long it holds them back
  // The device stands by its answer: the block counts as taken, the upload as accepted (as the
  // answer of the device or a doubled one; a changed or late answer does not).
  bool meant = true;
};

class AnswerScript {
 public:
  virtual ~AnswerScript() = default;
  // The device's answer at `point` in a conversation with `command` ("" while the command word
  // is not known yet) would be `normal`. At the beacon `normal` is one beacon byte: the bytes
  // go out in its place once the delay is over, and the beacon goes on after them.
  virtual ScriptedAnswer At(FaultPoint point, const std::string& command,
                            const std::vector<std::uint8_t>& normal) = 0;
};

}  // namespace orvan::sim
