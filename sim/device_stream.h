// The device's end of the serial line, as the device's conversations use it: bytes from the
// tool with the baud rate they came at, waits with deadlines, and the device's own bytes. The
// simulator serves it on a pseudo-terminal (device_line.h); tests and the update fuzzer serve
// it in memory, on a fake clock (tests/support/memory/memory_device.h).
//
// Not thread-safe: only the device's thread uses it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvan::sim {

using SimClock = std::chrono::steady_clock;  // CLOCK_MONOTONIC on Linux
using SimTime = SimClock::time_point;
using SimDuration = SimClock::duration;

struct LineByte {
  std::uint8_t value = 0;
  unsigned baud = 0;  // the tool's baud rate when the byte was read; 0 if unknown
};

enum class LineEvent {
  Data,           // the bytes asked for are there
  Timeout,        // nothing (or not enough) within the time allowed
  Interrupted,    // the owner wants the device's attention (stop, unplug)
  Gone,           // the line is closed or broken
  ToolSearching,  // the tool switched its side to the search baud rate (it left the conversation)
};

// Duration of one byte (start bit, 8 data bits, stop bit) at a baud rate.
SimDuration ByteTime(unsigned baud);

class DeviceStream {
 public:
  virtual ~DeviceStream() = default;

  virtual SimTime Now() const = 0;
  virtual unsigned ToolBaud() const = 0;  // the baud rate the tool has set (0 if unknown)

  // Reads exactly n bytes. The wait ends when no byte has arrived for `idle`.
  // With watchToolSearching, the wait also ends (ToolSearching) when the tool sets its side
  // to the search baud rate while the device is waiting for it.
  virtual LineEvent Read(std::size_t n, SimDuration idle, std::vector<LineByte>& out,
                         bool watchToolSearching) = 0;

  // Waits until a byte can be handed out or until `deadline`.
  virtual LineEvent WaitForByte(SimTime deadline) = 0;
  // True when a byte is waiting (looks without waiting).
  virtual bool InputPending() = 0;
  virtual LineByte PopByte() = 0;  // only after WaitForByte returned Data

  // Writes bytes in order. False when the line is gone.
  virtual bool Write(const std::vector<std::uint8_t>& bytes) = 0;
  // Writes one byte if the line can take it now; a byte that does not fit is dropped, as on a
  // cable nobody listens to. False only when the line is gone.
  virtual bool WriteIfRoom(std::uint8_t byte) = 0;

  // Waits until `until` and leaves what the tool sends meanwhile on the line: Timeout, or
  // Interrupted when the owner wakes the device.
  virtual LineEvent Pause(SimTime until) = 0;

  // Throws away what arrives until the line has been quiet for `quiet` (at most `limit`), or
  // until the tool sets its side to the search baud rate.
  virtual LineEvent DrainUntilQuiet(SimDuration quiet, SimDuration limit) = 0;
};

}  // namespace orvan::sim
