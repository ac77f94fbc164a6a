/*
 * Moves fake time forward one due wake-up at a time; Sleep() and AdvanceTo() repeat Step() until
 * no sleeper is due.
 */
#include "fake_clock.h"

#include <algorithm>

namespace orvan::test {

void FakeClock::Sleep(std::uint32_t ms) {
  AdvanceTo(now_ + ms);
  WaitEnded();
}

void FakeClock::AdvanceTo(std::uint64_t ms) {
  while (Step(ms)) {
  }
}

bool FakeClock::Step(std::uint64_t until) {
  Sleeper* first = nullptr;
  std::uint64_t firstAt = until;
  for (Sleeper* sleeper : sleepers_) {
    const std::optional<std::uint64_t> at = sleeper->WakeAt();
    // A wake-up at exactly `until` counts, and on a tie the sleeper added first wins.
    if (at && *at <= firstAt && (first == nullptr || *at < firstAt)) {
      first = sleeper;
      firstAt = *at;
    }
  }
  // A wake-up already past leaves the time as it is.
  now_ = std::max(now_, firstAt);
  if (first == nullptr) {
    return false;
  }
  first->Wake();
  return true;
}

void FakeClock::RemoveSleeper(const Sleeper& sleeper) {
  sleepers_.erase(std::remove(sleepers_.begin(), sleepers_.end(), &sleeper), sleepers_.end());
}

}  // namespace orvan::test
