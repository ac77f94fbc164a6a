/*
 * Gives the simulated device its end of a serial line over a pseudo-terminal's master descriptor,
 * optionally paced as real wire time. Incoming bytes are stamped with the baud rate and an arrival
 * time, then wait in a queue that Read and DrainUntilQuiet consume through WaitForByte. Outgoing
 * bytes go straight to the descriptor, held back by the same kind of clock. The waits for input
 * and Pause also poll a wake descriptor, so another party can cut them short. Once gone_ is set it
 * stays set, and writes fail from then on.
 */
#include "device_line.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvan::sim {
namespace {

// How often a waiting conversation looks whether the tool went back to its search.
constexpr SimDuration kSearchWatchStep = std::chrono::milliseconds(10);
// How long a write may wait for room before the byte is given up.
constexpr SimDuration kWriteRoomWait = std::chrono::seconds(1);

// Negative spans become zero because ppoll rejects a negative timeout with EINVAL, which FillQueue
// would report as Gone when a deadline has merely passed. 1.5 s becomes {1, 500000000}.
timespec ToTimespec(SimDuration d) {
  if (d < SimDuration::zero()) {
    d = SimDuration::zero();
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

// Counts ten bit times per byte, the start bit, eight data bits and the stop bit: 115200 baud
// gives 86805 ns, 4800 gives 2083333 ns. Baud 0 yields no delay and avoids the division by zero.
SimDuration ByteTime(unsigned baud) {
  if (baud == 0) {
    return SimDuration::zero();
  }
  return std::chrono::duration_cast<SimDuration>(std::chrono::nanoseconds(10'000'000'000LL / baud));
}

// Needs SimTime to count from the epoch of CLOCK_MONOTONIC. As the target is absolute, restarting
// after a signal does not lengthen the sleep.
void SleepUntil(SimTime when) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

DeviceLine::DeviceLine(const Pty& pty, int wakeFd, bool pacing, int answerSlowdown)
    : pty_(pty),
      master_(pty.master()),
      wake_(wakeFd),
      pacing_(pacing),
      answerSlowdown_(std::max(answerSlowdown, 1)) {}

// Asked afresh at each use, so a speed change by the tool takes effect on the next byte read or
// written.
unsigned DeviceLine::ToolBaud() const {
  return pty_.SlaveBaudRate();
}

void DeviceLine::ReadAvailable() {
  std::uint8_t buffer[4096];
  const ssize_t got = ::read(master_, buffer, sizeof buffer);
  if (got < 0) {
    if (errno != EAGAIN && errno != EINTR) {
      gone_ = true;
    }
    return;
  }
  if (got == 0) {
    gone_ = true;
    return;
  }
  const unsigned baud = ToolBaud();
  const SimTime now = SimClock::now();
  // Bytes queue up behind those still on the wire. Three bytes read at time t on an idle 115200
  // line arrive at about t+87, t+174 and t+260 µs, and the next batch starts no earlier than that.
  SimTime arrival = pacing_ ? std::max(now, rxBusyUntil_) : now;
  const SimDuration byteTime = pacing_ ? ByteTime(baud) : SimDuration::zero();
  for (ssize_t i = 0; i < got; ++i) {
    arrival += byteTime;
    queue_.emplace_back(LineByte{buffer[i], baud}, arrival);
  }
  rxBusyUntil_ = arrival;
}

DeviceLine::Fill DeviceLine::FillQueue(SimTime deadline) {
  if (gone_) {
    return Fill::Gone;
  }
  pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
  const timespec timeout = ToTimespec(deadline - SimClock::now());
  const int ready = ppoll(fds, 2, &timeout, nullptr);
  if (ready < 0) {
    return errno == EINTR ? Fill::Nothing : Fill::Gone;
  }
  // The wake comes before data, so an interruption wins even when bytes are waiting. It is polled
  // but not read here, so it stays signalled for later waits too.
  if ((fds[1].revents & POLLIN) != 0) {
    return Fill::Interrupted;
  }
  // Input is taken before the hang-up check, so last bytes delivered together with POLLHUP still
  // reach the queue.
  if ((fds[0].revents & POLLIN) != 0) {
    const std::size_t before = queue_.size();
    ReadAvailable();
    if (queue_.size() > before) {
      return Fill::Got;
    }
  }
  if (gone_ || (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    gone_ = true;
    return Fill::Gone;
  }
  return Fill::Nothing;
}

// Data means the front byte has arrived and is still queued; the caller must pop it. The line is
// polled only when the queue is empty, so queued bytes are handed out before Gone is reported.
LineEvent DeviceLine::WaitForByte(SimTime deadline) {
  for (;;) {
    if (!queue_.empty()) {
      const SimTime arrival = queue_.front().second;
      if (arrival <= SimClock::now()) {
        return LineEvent::Data;
      }
      // The byte is still on its way (pacing): sleep until it has arrived, but no longer
      // than allowed, and stay interruptible.
      const SimTime until = std::min(arrival, deadline);
      pollfd wake{wake_, POLLIN, 0};
      const timespec timeout = ToTimespec(until - SimClock::now());
      if (ppoll(&wake, 1, &timeout, nullptr) > 0) {
        return LineEvent::Interrupted;
      }
      if (arrival > deadline && SimClock::now() >= deadline) {
        return LineEvent::Timeout;
      }
      continue;
    }
    switch (FillQueue(deadline)) {
      case Fill::Got:
        continue;
      case Fill::Interrupted:
        return LineEvent::Interrupted;
      case Fill::Gone:
        return LineEvent::Gone;
      case Fill::Nothing:
        if (SimClock::now() >= deadline) {
          return LineEvent::Timeout;
        }
        continue;
    }
  }
}

// With pacing, this also counts bytes that are queued but have not arrived yet.
bool DeviceLine::InputPending() {
  if (queue_.empty()) {
    FillQueue(SimClock::now());
  }
  return !queue_.empty();
}

// The queue must not be empty.
LineByte DeviceLine::PopByte() {
  const LineByte byte = queue_.front().first;
  queue_.pop_front();
  return byte;
}

// The idle limit restarts whenever bytes are taken, so it bounds the gaps and not the whole read.
// On any result but Data, `out` keeps the bytes received so far.
LineEvent DeviceLine::Read(std::size_t n, SimDuration idle, std::vector<LineByte>& out,
                           bool watchToolSearching) {
  out.clear();
  SimTime deadline = SimClock::now() + idle;
  while (out.size() < n) {
    if (pacing_) {
      // Take what has been written so far and sleep once until the last byte of it that is
      // needed has arrived, instead of once per byte (each sleep overshoots a little).
      const std::size_t need = n - out.size();
      if (queue_.size() < need) {
        // The result can be ignored: a lost line or a pending wake shows up again in the next
        // wait.
        FillQueue(SimClock::now());
      }
      const std::size_t ready = std::min(need, queue_.size());
      if (ready > 0) {
        // With n = 4 and three bytes queued, this waits for the third, takes all three, and loops
        // for the last.
        const SimTime arrival = queue_[ready - 1].second;
        if (arrival > SimClock::now()) {
          pollfd wake{wake_, POLLIN, 0};
          const timespec timeout = ToTimespec(arrival - SimClock::now());
          if (ppoll(&wake, 1, &timeout, nullptr) > 0) {
            return LineEvent::Interrupted;
          }
          if (SimClock::now() < arrival) {
            continue;  // woken early (a signal): sleep the rest
          }
        }
        for (std::size_t i = 0; i < ready; ++i) {
          out.push_back(PopByte());
        }
        deadline = SimClock::now() + idle;
        continue;
      }
    }
    const SimTime step =
        watchToolSearching ? std::min(deadline, SimClock::now() + kSearchWatchStep) : deadline;
    const LineEvent event = WaitForByte(step);
    if (event == LineEvent::Data) {
      out.push_back(PopByte());
      deadline = SimClock::now() + idle;
      continue;
    }
    if (event != LineEvent::Timeout) {
      return event;
    }
    // Checked only after a step without a byte, so input that has already arrived is delivered
    // first.
    if (watchToolSearching && ToolBaud() == kSearchBaud) {
      return LineEvent::ToolSearching;
    }
    if (SimClock::now() >= deadline) {
      return LineEvent::Timeout;
    }
  }
  return LineEvent::Data;
}

// Timeout is the normal outcome here. Input is left unread meanwhile.
LineEvent DeviceLine::Pause(SimTime until) {
  for (;;) {
    const SimTime now = SimClock::now();
    if (now >= until) {
      return LineEvent::Timeout;
    }
    pollfd wake{wake_, POLLIN, 0};
    const timespec timeout = ToTimespec(until - now);
    if (ppoll(&wake, 1, &timeout, nullptr) > 0) {
      return LineEvent::Interrupted;
    }
  }
}

// Each discarded byte restarts the quiet period, while `limit` caps the total, so a tool that
// keeps sending cannot hold the device here. Both endings return Timeout.
LineEvent DeviceLine::DrainUntilQuiet(SimDuration quiet, SimDuration limit) {
  const SimTime end = SimClock::now() + limit;
  SimTime quietUntil = SimClock::now() + quiet;
  for (;;) {
    // A tool that has gone back to its search must find the beacon at once: stop draining.
    if (ToolBaud() == kSearchBaud) {
      queue_.clear();
      return LineEvent::ToolSearching;
    }
    const SimTime now = SimClock::now();
    if (now >= quietUntil || now >= end) {
      return LineEvent::Timeout;
    }
    const LineEvent event = WaitForByte(std::min({quietUntil, end, now + kSearchWatchStep}));
    if (event == LineEvent::Data) {
      PopByte();
      quietUntil = SimClock::now() + quiet;
    } else if (event != LineEvent::Timeout) {
      return event;
    }
  }
}

// False means the line is gone; true does not promise that every byte was delivered.
bool DeviceLine::Write(const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size() && !gone_) {
    std::size_t chunk = bytes.size() - sent;
    if (pacing_) {
      // A byte reaches the tool once it has been fully clocked out.
      const SimTime start = std::max(SimClock::now(), txBusyUntil_);
      // At 4800 baud with a slowdown of 2, each byte takes about 4.17 ms.
      txBusyUntil_ = start + ByteTime(ToolBaud()) * answerSlowdown_;
      SleepUntil(txBusyUntil_);
      chunk = 1;
    }
    const ssize_t written = ::write(master_, bytes.data() + sent, chunk);
    if (written > 0) {
      sent += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && errno == EAGAIN) {
      pollfd out{master_, POLLOUT, 0};
      const timespec timeout = ToTimespec(kWriteRoomWait);
      if (ppoll(&out, 1, &timeout, nullptr) <= 0) {
        return true;  // nobody reads: the rest is lost on the line
      }
      continue;
    }
    gone_ = true;
  }
  return !gone_;
}

// Unpaced, and relies on a non-blocking descriptor: with a full buffer the byte is dropped and the
// result is still true.
bool DeviceLine::WriteIfRoom(std::uint8_t byte) {
  if (gone_) {
    return false;
  }
  const ssize_t written = ::write(master_, &byte, 1);
  if (written < 0 && errno != EAGAIN && errno != EINTR) {
    gone_ = true;
  }
  return !gone_;
}

}  // namespace orvan::sim
