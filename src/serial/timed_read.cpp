/*
 * Reads under a total and an inter-byte time-out: bytes the line already holds come first, then
 * waiting and taking alternate until the buffer is full, time runs out or the line is gone.
 */
#include "serial/timed_read.h"

#include <algorithm>

namespace orvan {

// Widened before multiplying, so a large count cannot wrap at 32 bits.
std::int64_t ReadTotalMs(const CommTimeouts& timeouts, std::size_t count) {
  return static_cast<std::int64_t>(timeouts.readTotalMultiplier) *
             static_cast<std::int64_t>(count) +
         timeouts.readTotalConstant;
}

std::size_t TimedRead(const CommTimeouts& timeouts, TimedLine& line, std::uint8_t* buffer,
                      std::size_t count) {
  const std::int64_t total = ReadTotalMs(timeouts, count);
  const std::int64_t start = line.NowMs();
  std::size_t received = line.TakeHeld(buffer, count);
  while (received < count && !line.Gone()) {
    std::int64_t wait = total - (line.NowMs() - start);
    // The interval applies once a byte is in, held ones included: with 70 ms left and an interval
    // of 20, the wait is 20.
    if (received > 0 && timeouts.readInterval != 0) {
      wait = std::min<std::int64_t>(wait, timeouts.readInterval);
    }
    if (wait <= 0) {
      break;
    }
    const LineWait waited = line.WaitReadable(static_cast<std::uint32_t>(wait));
    if (waited == LineWait::Again) {
      continue;
    }
    if (waited != LineWait::Readable) {
      break;  // the total time-out, or the interval after the last byte; or the line is gone
    }
    received += line.Take(buffer + received, count - received);
  }
  // Without this sleep, a caller that retries empty reads would spin on a dead line.
  if (line.Gone() && received == 0) {
    const std::int64_t left = total - (line.NowMs() - start);
    if (left > 0) {
      line.SleepMs(static_cast<std::uint32_t>(left));
    }
  }
  return received;
}

}  // namespace orvan
