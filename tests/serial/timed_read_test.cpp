// The read rule the POSIX and remote backends share (TimedRead): the total time-out, the
// interval after a byte, a line that goes away, bytes held already, a wait woken early; on a
// line of scripted arrivals and a clock of its own.
#include "serial/timed_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvan {
namespace {

// A byte and the millisecond it arrives, on the line's own clock. Rows must list arrivals in time
// order, because ScriptedLine walks through them once and does not sort.
struct Arrival {
  std::int64_t at;
  std::uint8_t byte;
};

// Time moves only inside WaitReadable and SleepMs, so a read of any length takes no real time and
// its end can be compared exactly.
class ScriptedLine : public TimedLine {
 public:
  ScriptedLine(std::vector<Arrival> arrivals, std::optional<std::int64_t> goneAt,
               std::vector<std::uint8_t> held, int wokenEarly)
      : arrivals_(std::move(arrivals)),
        goneAt_(goneAt),
        held_(std::move(held)),
        wokenEarly_(wokenEarly) {}

  std::size_t TakeHeld(std::uint8_t* buffer, std::size_t count) override {
    std::size_t n = 0;
    while (n < count && n < held_.size()) {
      buffer[n] = held_[n];
      ++n;
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<long>(n));
    return n;
  }
  LineWait WaitReadable(std::uint32_t ms) override {
    // Reports a wake-up with no time passed and nothing to read, so the reader has to wait again
    // for the time it has left.
    if (wokenEarly_ > 0) {
      --wokenEarly_;
      return LineWait::Again;
    }
    const std::int64_t until = now_ + ms;
    const std::optional<std::int64_t> next =
        next_ < arrivals_.size() ? std::optional(arrivals_[next_].at) : std::nullopt;
    // A byte due exactly at the end of the wait still counts, but one due at the moment the line
    // goes is lost to the hang-up. The max below keeps the clock from running backwards when the
    // event is already past.
    if (next && *next <= until && (!goneAt_ || *next < *goneAt_)) {
      now_ = std::max(now_, *next);
      return LineWait::Readable;
    }
    if (goneAt_ && *goneAt_ <= until) {
      now_ = std::max(now_, *goneAt_);
      return LineWait::Gone;
    }
    now_ = until;
    return LineWait::Quiet;
  }
  std::size_t Take(std::uint8_t* buffer, std::size_t count) override {
    std::size_t n = 0;
    // Hands out what has arrived by now and no more: three bytes due at 5 come in one call, while
    // one due at 70 stays for a later wait.
    while (n < count && next_ < arrivals_.size() && arrivals_[next_].at <= now_) {
      buffer[n++] = arrivals_[next_++].byte;
    }
    return n;
  }
  bool Gone() const override { return goneAt_ && *goneAt_ <= now_; }
  std::int64_t NowMs() override { return now_; }
  void SleepMs(std::uint32_t ms) override {
    now_ += ms;
    // Counted apart from the clock, so a row can tell time slept out after a hang-up from time
    // spent waiting on the line.
    slept_ += ms;
  }

  std::int64_t now_ = 0;
  std::int64_t slept_ = 0;

 private:
  std::vector<Arrival> arrivals_;
  std::optional<std::int64_t> goneAt_;
  std::vector<std::uint8_t> held_;
  int wokenEarly_;
  std::size_t next_ = 0;
};

TEST(TimedReadTest, TotalIntervalGoneHeldAndEarlyWakeUps) {
  // 10 ms per byte + 50 ms in total, 50 ms between bytes: a read of n bytes may take 10n + 50.
  const struct {
    // In the trickle row, 4 bytes allow 90 ms: those at 10, 40 and 80 are taken, and the read ends
    // at 90, not at 80 + 50. In the interval row, 2 bytes allow 70, but 50 ms of quiet after the
    // byte at 10 end it at 60.
    const char* name;
    std::size_t count;
    std::vector<Arrival> arrivals;
    std::optional<std::int64_t> goneAt;
    std::vector<std::uint8_t> held;
    int wokenEarly;
    std::size_t received;
    std::int64_t endsAt;  // on the line's clock
    std::int64_t slept;
  } cases[] = {
      {"all at once", 3, {{5, 1}, {5, 2}, {5, 3}}, {}, {}, 0, 3, 5, 0},
      {"the total ends a trickle", 4, {{10, 1}, {40, 2}, {80, 3}, {120, 4}}, {}, {}, 0, 3, 90, 0},
      {"the interval ends after a byte", 2, {{10, 1}, {70, 2}}, {}, {}, 0, 1, 60, 0},
      {"nothing comes", 1, {}, {}, {}, 0, 0, 60, 0},
      {"gone before the read: the total is slept out", 1, {}, 0, {}, 0, 0, 60, 60},
      {"gone during the wait: the rest is slept out", 1, {}, 20, {}, 0, 0, 60, 40},
      {"gone after a byte: that byte, no sleep", 2, {{10, 1}}, 20, {}, 0, 1, 20, 0},
      {"held bytes need no wait", 2, {}, {}, {7, 8}, 0, 2, 0, 0},
      {"held bytes, then the line", 3, {{15, 3}}, {}, {7, 8}, 0, 3, 15, 0},
      {"woken early, the wait goes on", 1, {{5, 1}}, {}, {}, 2, 1, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLine line(c.arrivals, c.goneAt, c.held, c.wokenEarly);
    std::vector<std::uint8_t> buffer(c.count);
    EXPECT_EQ(TimedRead(kPortTimeouts, line, buffer.data(), c.count), c.received);
    EXPECT_EQ(line.now_, c.endsAt);
    EXPECT_EQ(line.slept_, c.slept);
  }
  EXPECT_EQ(ReadTotalMs(kPortTimeouts, 512), 10 * 512 + 50);
}

}  // namespace
}  // namespace orvan
