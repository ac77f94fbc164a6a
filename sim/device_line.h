// The device's end of the serial line: the pseudo-terminal master, read and written without
// ever blocking the device thread, and (optionally) paced so that every byte takes the time it
// would take on a real line at the tool's baud rate (10 bits per byte, both directions).
//
// Received bytes are stamped with the baud rate the tool had set when they were read, so the
// device can tell bytes sent at the wrong speed. With pacing, each received byte is only handed
// out once the line would have delivered it (a "line busy until" time per direction); the
// device thread sleeps precisely (clock_nanosleep) instead of polling.
//
// Not thread-safe: only the device thread uses it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "device_protocol.h"
#include "pseudo_terminal.h"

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
  Interrupted,    // the owner's wake descriptor fired (stop, unplug)
  Gone,           // the pseudo-terminal is closed or broken
  ToolSearching,  // the tool switched its side to the search baud rate (it left the conversation)
};

// Duration of one byte (start bit, 8 data bits, stop bit) at a baud rate.
SimDuration ByteTime(unsigned baud);

// Sleeps until an absolute time of SimClock, precisely and without spinning.
void SleepUntil(SimTime when);

class DeviceLine {
 public:
  // wakeFd: a descriptor that becomes readable when the owner wants the device thread's
  // attention; the line never reads it, it only returns Interrupted.
  // The pseudo-terminal must stay open while the line is used.
  // answerSlowdown (with pacing): each byte the device sends takes this many byte times.
  DeviceLine(const Pty& pty, int wakeFd, bool pacing, int answerSlowdown = 1);

  unsigned ToolBaud() const;  // the baud rate the tool has set on its side (0 if unknown)

  // Reads exactly n bytes. The wait ends when no byte has arrived for `idle`.
  // With watchToolSearching, the wait also ends (ToolSearching) when the tool sets its side
  // to the search baud rate while the device is waiting for it.
  LineEvent Read(std::size_t n, SimDuration idle, std::vector<LineByte>& out,
                 bool watchToolSearching = false);

  // Waits until a byte can be handed out or until `deadline`.
  LineEvent WaitForByte(SimTime deadline);
  // True when a byte is waiting (checks the master without waiting).
  bool InputPending();
  LineByte PopByte();  // only after WaitForByte returned Data

  // Writes bytes in order (paced when pacing is on). False when the line is gone.
  bool Write(const std::vector<std::uint8_t>& bytes);
  // Writes one byte if the line can take it now; a byte that does not fit is dropped, as on a
  // cable nobody listens to. False only when the line is gone.
  bool WriteIfRoom(std::uint8_t byte);

  // Waits until `until` and leaves what the tool sends meanwhile on the line: Timeout, or
  // Interrupted when the owner wakes the device.
  LineEvent Pause(SimTime until);

  // Throws away what has arrived until the line has been quiet for `quiet` (at most `limit`),
  // or until the tool sets its side to the search baud rate.
  LineEvent DrainUntilQuiet(SimDuration quiet, SimDuration limit);

 private:
  enum class Fill { Got, Nothing, Interrupted, Gone };
  Fill FillQueue(SimTime deadline);  // waits for input until deadline, reads what is there
  void ReadAvailable();

  const Pty& pty_;
  int master_;
  int wake_;
  bool pacing_;
  int answerSlowdown_;
  bool gone_ = false;
  std::deque<std::pair<LineByte, SimTime>> queue_;  // byte and the time it has fully arrived
  SimTime rxBusyUntil_{};
  SimTime txBusyUntil_{};
};

}  // namespace orvan::sim
