// The read of a port with time-outs, as the Win32 COMMTIMEOUTS that the core relies on make
// it: a read of `count` bytes waits at most the total time-out (readTotalMultiplier x count +
// readTotalConstant) for all of them and, once a byte came, at most readInterval for the next
// one; a line that is gone answers nothing, and the read then sleeps out what is left of the
// total, so that callers looping on reads until a deadline sleep instead of spinning.
//
// Written once for the backends that emulate it (POSIX, remote): a backend only says how its
// line waits until readable (up to N ms), what it takes then, and whether it is gone.
//
// Threading: as the backend's handle; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "serial/serial_backend.h"

namespace orvan {

// How a wait for the line ended.
enum class LineWait {
  Readable,  // bytes can be taken now
  Quiet,     // nothing came within the time
  Again,     // woken early for no reason of the line (a signal): wait again for what is left
  Gone,      // the line went away
};

// A backend's line and its time, as TimedRead uses them.
class TimedLine {
 public:
  virtual ~TimedLine() = default;
  // Bytes the backend holds already (a remote port's received data), taken before any wait.
  virtual std::size_t TakeHeld(std::uint8_t* /*buffer*/, std::size_t /*count*/) { return 0; }
  virtual LineWait WaitReadable(std::uint32_t ms) = 0;
  // After Readable: up to `count` bytes (none, when the line turned out to be gone).
  virtual std::size_t Take(std::uint8_t* buffer, std::size_t count) = 0;
  virtual bool Gone() const = 0;
  virtual std::int64_t NowMs() = 0;  // a monotonic millisecond clock
  virtual void SleepMs(std::uint32_t ms) = 0;
};

// The total time-out of a read of `count` bytes.
std::int64_t ReadTotalMs(const CommTimeouts& timeouts, std::size_t count);

// Reads up to `count` bytes by the rule above; returns how many came.
std::size_t TimedRead(const CommTimeouts& timeouts, TimedLine& line, std::uint8_t* buffer,
                      std::size_t count);

}  // namespace orvan
