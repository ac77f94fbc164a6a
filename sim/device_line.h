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

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "device_protocol.h"
#include "device_stream.h"
#include "pseudo_terminal.h"

namespace orvan::sim {

// Sleeps until an absolute time of SimClock, precisely and without spinning.
void SleepUntil(SimTime when);

class DeviceLine : public DeviceStream {
 public:
  // wakeFd: a descriptor that becomes readable when the owner wants the device thread's
  // attention; the line never reads it, it only returns Interrupted.
  // The pseudo-terminal must stay open while the line is used.
  // answerSlowdown (with pacing): each byte the device sends takes this many byte times.
  DeviceLine(const Pty& pty, int wakeFd, bool pacing, int answerSlowdown = 1);

  SimTime Now() const override { return SimClock::now(); }
  unsigned ToolBaud() const override;  // read from the slave's settings

  LineEvent Read(std::size_t n, SimDuration idle, std::vector<LineByte>& out,
                 bool watchToolSearching) override;
  LineEvent WaitForByte(SimTime deadline) override;
  bool InputPending() override;  // checks the master without waiting
  LineByte PopByte() override;
  bool Write(const std::vector<std::uint8_t>& bytes) override;  // paced when pacing is on
  bool WriteIfRoom(std::uint8_t byte) override;
  LineEvent Pause(SimTime until) override;
  LineEvent DrainUntilQuiet(SimDuration quiet, SimDuration limit) override;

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
