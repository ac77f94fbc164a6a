// The millisecond tick counter and the sleep that every wait of the tool uses.
// The tick is 32 bits and wraps; deadlines compare unsigned differences, never absolute ticks.
#pragma once

#include <cstdint>

namespace orvan {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint32_t TickCount() = 0;     // milliseconds, wrapping at 2^32
  virtual void Sleep(std::uint32_t ms) = 0;  // a real sleep: the CPU is free meanwhile
};

// The system's tick counter (GetTickCount on Windows, CLOCK_MONOTONIC elsewhere).
Clock& SystemClock();

// The system clock seen through a fixed offset, so a test can start a deadline just before
// the counter wraps.
class OffsetClock : public Clock {
 public:
  explicit OffsetClock(std::uint32_t offset, Clock& base = SystemClock())
      : offset_(offset), base_(base) {}
  std::uint32_t TickCount() override { return base_.TickCount() + offset_; }
  void Sleep(std::uint32_t ms) override { base_.Sleep(ms); }

 private:
  std::uint32_t offset_;
  Clock& base_;
};

// True once at least timeoutMs have passed since start (wrap-safe).
inline bool DeadlinePassed(Clock& clock, std::uint32_t start, std::uint32_t timeoutMs) {
  return static_cast<std::uint32_t>(clock.TickCount() - start) >= timeoutMs;
}

}  // namespace orvan
