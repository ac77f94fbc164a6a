// An in-memory serial system for tests and the fuzzer: one port whose far end (a device, a
// script) lives in the same process, on a FakeClock. The tool's side behaves as a real port:
// reads end under the time-outs the tool set (interval, per byte and constant), measured on the
// fake clock; a read moves the clock on to the next byte's arrival instead of blocking, waking
// whatever sleeps on the clock on the way.
//
// Threading: the thread that moves the clock uses the port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "serial/serial_backend.h"

namespace orvan::test {

// The far end of the in-memory port, as the tool's side sees it.
class MemoryLineEnd {
 public:
  virtual ~MemoryLineEnd() = default;
  virtual bool Present() = 0;  // false once the device is gone: opens fail, reads time out
  virtual void Opened() {}
  virtual void Configured(std::uint32_t baud) = 0;
  virtual void Written(const std::uint8_t* bytes, std::size_t count) = 0;
  virtual void Purged(unsigned flags) = 0;
  virtual void Closed() = 0;
  // When the next byte for the tool arrives (ms of the clock; may lie in the past), or none.
  virtual std::optional<std::uint64_t> NextArrival() = 0;
  // Hands that byte to the tool; only once it has arrived.
  virtual std::uint8_t TakeByte() = 0;
};

class MemorySerialSystem : public SerialSystem {
 public:
  MemorySerialSystem(FakeClock& clock, MemoryLineEnd& end, std::string portName = "MEM0")
      : clock_(clock), end_(end), portName_(std::move(portName)) {}

  std::unique_ptr<SerialHandle> Open(const std::string& name, PortError* error) override;
  std::vector<std::string> ListPorts() override { return {portName_}; }

 private:
  FakeClock& clock_;
  MemoryLineEnd& end_;
  std::string portName_;
};

}  // namespace orvan::test
