// The tick counter and sleep on POSIX systems.
#include <time.h>

#include <cerrno>

#include "posix_time.h"
#include "serial/clock.h"

namespace orvan {

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(std::uint32_t ms) {
  timespec remaining{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

namespace {

class MonotonicClock final : public Clock {
 public:
  // Truncated to 32 bits on purpose: callers measure with wrapping differences.
  std::uint32_t TickCount() override { return static_cast<std::uint32_t>(MonotonicMs()); }
  void Sleep(std::uint32_t ms) override { SleepMs(ms); }
};

}  // namespace

Clock& SystemClock() {
  static MonotonicClock clock;
  return clock;
}

}  // namespace orvan
