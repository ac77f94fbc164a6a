// A clock for tests and the fuzzer: milliseconds that pass only when the code under test waits
// (a sleep, a read under the port's time-outs), so a run of minutes takes microseconds and goes
// the same way every time.
//
// Whatever else lives on this time (a device that answers later) registers as a Sleeper: time
// never runs past a sleeper's wake-up without waking it, earliest first.
//
// Threading: one thread moves the clock; a sleeper's Wake may hand the turn to another thread
// and must have it back before it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "serial/clock.h"

namespace orvan::test {

class FakeClock : public Clock {
 public:
  class Sleeper {
   public:
    virtual ~Sleeper() = default;
    virtual std::optional<std::uint64_t> WakeAt() const = 0;  // ms of Now(); none: asleep
    virtual void Wake() = 0;
  };

  explicit FakeClock(std::uint32_t firstTick = 0) : firstTick_(firstTick) {}

  // The tick the code under test sees: wraps at 32 bits, from firstTick on.
  std::uint32_t TickCount() override { return firstTick_ + static_cast<std::uint32_t>(now_); }
  void Sleep(std::uint32_t ms) override;

  // Milliseconds since the clock was made.
  std::uint64_t Now() const { return now_; }
  // Moves time on to `ms` (never back), waking the sleepers due on the way.
  void AdvanceTo(std::uint64_t ms);
  // Moves time on to the earliest wake-up not after `until` and wakes that sleeper (true), or,
  // when none is due by then, to `until` (false).
  bool Step(std::uint64_t until);

  void AddSleeper(Sleeper& sleeper) { sleepers_.push_back(&sleeper); }
  void RemoveSleeper(const Sleeper& sleeper);

  // Called when a wait of the code under test has ended (after each sleep; the in-memory port
  // calls it after each read): a fuzzer checks the waits there.
  void SetWaitObserver(std::function<void()> observer) { observer_ = std::move(observer); }
  void WaitEnded() {
    if (observer_) {
      observer_();
    }
  }

 private:
  std::uint32_t firstTick_;
  std::uint64_t now_ = 0;
  std::vector<Sleeper*> sleepers_;
  std::function<void()> observer_;
};

}  // namespace orvan::test
