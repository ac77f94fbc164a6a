/*
 * Prints a port's opens, closes and bytes as time-stamped lines. Each callback takes the mutex
 * before it calls Elapsed, so the event that gets there first sets time zero for the others.
 */
#include "update_trace.h"

namespace orvan::cli {

namespace {
constexpr std::size_t kBytesPerLine = 32;
}  // namespace

// Call with mutex_ held, as the first call stores the starting tick. From 0xFFFFFFF0 to 0x10 the
// unsigned subtraction gives 32.
std::uint32_t StreamTrace::Elapsed(std::uint32_t tick) {
  if (!firstTick_) {
    firstTick_ = tick;
  }
  return tick - *firstTick_;  // wrap-safe difference
}

void StreamTrace::OnBytes(Direction direction, const std::uint8_t* bytes, std::size_t count,
                          std::uint32_t tick) {
  std::lock_guard lock(mutex_);
  const std::uint32_t ms = Elapsed(tick);
  const char* arrow = direction == Direction::Sent ? "host > dev" : "host < dev";
  // 70 bytes make lines of 32, 32 and 6 under the same time; a count of 0 prints nothing.
  for (std::size_t start = 0; start < count; start += kBytesPerLine) {
    std::fprintf(out_, "[%8u ms] %s ", static_cast<unsigned>(ms), arrow);
    for (std::size_t i = start; i < count && i < start + kBytesPerLine; ++i) {
      std::fprintf(out_, " %02X", bytes[i]);
    }
    std::fputc('\n', out_);
  }
  std::fflush(out_);
}

void StreamTrace::OnOpen(const char* name, std::uint32_t baud, LinkResult result,
                         std::uint32_t tick) {
  std::lock_guard lock(mutex_);
  std::fprintf(out_, "[%8u ms] open %s at %u baud: %s\n", static_cast<unsigned>(Elapsed(tick)),
               name, static_cast<unsigned>(baud), result == LinkOk ? "ok" : "failed");
  std::fflush(out_);
}

void StreamTrace::OnClose(std::uint32_t tick) {
  std::lock_guard lock(mutex_);
  std::fprintf(out_, "[%8u ms] close\n", static_cast<unsigned>(Elapsed(tick)));
  std::fflush(out_);
}

}  // namespace orvan::cli
