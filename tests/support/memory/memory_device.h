// The simulator's device (sim/device_session.h) at the far end of an in-memory port, on a fake
// clock: the same conversations, answers and faults as orvan-devsim on its pseudo-terminal, in
// milliseconds of the fake clock instead of real ones.
//
// The device runs on a stack of its own (DeviceFiber) on the tool's thread, in lock-step with
// the tool: only one of them runs at a time. What the tool does on the port (write, set the baud
// rate) gives the device its turn at once; when the device waits, the tool's turn comes back,
// and the fake clock wakes the device when its wait is over (the tool's reads and sleeps move
// the clock). So a run goes the same way every time, whatever the machine's load, and a turn
// costs a swap of stacks, not a wake-up of another thread.
//
// Threading: the thread that moves the fake clock uses it all, the device included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "answer_script.h"
#include "device_fiber.h"
#include "device_session.h"
#include "device_simulator.h"
#include "device_stream.h"
#include "expected_image.h"
#include "fake_clock.h"
#include "memory_serial.h"

namespace orvan::test {

class MemoryDevice : public MemoryLineEnd, private FakeClock::Sleeper {
 public:
  // What happens on the line, as it happens (the update fuzzer holds the tool to its rules).
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void ToolWrote(const std::uint8_t* /*bytes*/, std::size_t /*count*/) {}
    virtual void ToolActed() {}  // wrote, set the line, purged or closed
    virtual void ToolClosed() {}
    // The tool took a byte of the device's; `serial` numbers the device's bytes as it sent them.
    virtual void ToolRead(std::uint8_t /*byte*/, std::uint64_t /*serial*/) {}
    // The device sent bytes while `unread` of its earlier bytes still waited for the tool.
    virtual void DeviceWrote(std::size_t /*count*/, std::size_t /*unread*/) {}
  };

  // config: versions, faults, log as the simulator takes them (pacing does not apply; the
  // expected image is read from config.expectedImagePath, or given as `expected`).
  // script: decides the device's answers instead of config.faults (null: the faults decide).
  MemoryDevice(FakeClock& clock, const sim::SimConfig& config,
               std::optional<sim::ExpectedImage> expected = std::nullopt,
               sim::AnswerScript* script = nullptr, Observer* observer = nullptr);
  ~MemoryDevice() override;
  MemoryDevice(const MemoryDevice&) = delete;
  MemoryDevice& operator=(const MemoryDevice&) = delete;

  std::vector<sim::ReceivedUpload> Uploads() const;
  sim::SimStats Stats() const;
  void SetVersions(std::uint16_t main, std::uint16_t sub, std::uint16_t gps);
  void SetModelCode(std::uint8_t modelCode);
  void SetFaults(std::vector<sim::Fault> faults);
  // The serial number the device's next byte will have.
  std::uint64_t NextSerial() const { return nextSerial_; }
  // False once the device unplugged itself (a fault or the script).
  bool Plugged() const { return !gone_; }

  // The tool's side (MemoryLineEnd).
  bool Present() override { return !gone_; }
  void Opened() override { open_ = true; }
  void Configured(std::uint32_t baud) override;
  void Written(const std::uint8_t* bytes, std::size_t count) override;
  void Purged(unsigned flags) override;
  void Closed() override;
  std::optional<std::uint64_t> NextArrival() override;
  std::uint8_t TakeByte() override;

 private:
  class Stream;
  struct DeviceByte {
    sim::LineByte byte;
    std::uint64_t at;  // ms of the fake clock
  };
  struct ToolByte {
    std::uint64_t at;  // ms of the fake clock
    std::uint8_t value;
    std::uint64_t serial;
  };

  // FakeClock::Sleeper: the device's wait ends then.
  std::optional<std::uint64_t> WakeAt() const override { return wakeAt_; }
  void Wake() override { GiveTurn(); }

  void GiveTurn();  // the tool: the device runs until it waits again
  // The device: waits until `wakeAt` (none: until woken) or, when it wants input, until the
  // tool has written that many bytes or set its line; then it is the device's turn again.
  void WaitForTurn(std::optional<std::uint64_t> wakeAt, std::size_t inputWanted);
  void Run();
  void DropArrived();
  void Send(std::uint8_t byte);

  FakeClock& clock_;
  Observer* observer_;
  sim::DeviceShared shared_;
  std::unique_ptr<Stream> stream_;

  // The tool and the device, one at a time.
  std::deque<DeviceByte> toDevice_;
  std::deque<ToolByte> toTool_;
  std::uint64_t nextSerial_ = 0;
  unsigned toolBaud_ = 0;
  bool open_ = false;
  bool gone_ = false;
  bool stop_ = false;
  std::optional<std::uint64_t> wakeAt_;
  std::size_t inputWanted_ = 0;

  std::unique_ptr<DeviceFiber> fiber_;  // last: it runs Run() on the members above
};

}  // namespace orvan::test
