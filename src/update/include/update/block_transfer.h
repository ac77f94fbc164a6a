// What the section phases and the sound phase share once the device has said "RDY": the block
// count and its echo, and the device's go-ahead for the blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "update/run_state.h"

namespace orvan {

// How a phase sends its block count.
struct CountExchange {
  std::size_t size;             // wire::kSectionCountSize (0, 0, low, high) or kSoundCountSize
  bool bytewise;                // the sections write it one byte at a time, the sound phase whole
  std::uint32_t echoTimeoutMs;  // for the whole echo
  std::function<void()> afterSend{};  // called each time the count went out (progress)
};

// Sends the count until the device echoes it whole: ACK for the right echo, NAK for a wrong
// one, the count again without a NAK when no echo came. False on the fifth failed attempt
// (the run's shared retry counter).
bool AgreeBlockCount(RunState& run, std::uint32_t count, const CountExchange& exchange);

// The byte with which the device lets the blocks come: anything but NAK within timeoutMs.
bool AwaitGoAhead(CSerialPort& port, std::uint32_t timeoutMs);

}  // namespace orvan
