// The wait for a port that another program holds for a moment (FindDevicePortWaiting), on a
// fake clock: one port whose device another program keeps until a given time, after which
// the device may keep quiet a little longer (it just answered that program) before its beacon
// comes again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serial/port_wait.h"
#include "serial/protocol.h"
#include "serial/serial_port.h"

namespace orvan {
namespace {

class FakeClock : public Clock {
 public:
  std::uint32_t TickCount() override { return now; }
  void Sleep(std::uint32_t ms) override {
    now += ms;
    ++sleeps;
  }
  std::uint32_t now = 0;
  int sleeps = 0;
};

class TakenTurnsSystem : public SerialSystem {
 public:
  TakenTurnsSystem(FakeClock& clock, std::uint32_t heldUntil, std::uint32_t quietUntil)
      : clock_(clock), heldUntil_(heldUntil), quietUntil_(quietUntil) {}

  std::unique_ptr<SerialHandle> Open(const std::string&, PortError* error) override {
    if (clock_.now < heldUntil_) {
      error->kind = PortError::Kind::Busy;
      return nullptr;
    }
    return std::make_unique<Handle>(*this);
  }
  std::vector<std::string> ListPorts() override { return {"COM3"}; }

  int answers = 0;  // beacon answers the device got

 private:
  class Handle : public SerialHandle {
   public:
    explicit Handle(TakenTurnsSystem& system) : system_(system) {}
    bool Configure(const LineSettings&) override { return true; }
    bool SetTimeouts(const CommTimeouts&) override { return true; }
    bool SetQueueSizes(std::uint32_t, std::uint32_t) override { return true; }
    void Purge(unsigned) override {}
    // The beacon at once, or nothing for the read's whole time-out.
    std::size_t Read(std::uint8_t* buffer, std::size_t) override {
      if (system_.clock_.now >= system_.quietUntil_) {
        buffer[0] = wire::kBeacon;
        return 1;
      }
      system_.clock_.now += kPortTimeouts.readTotalConstant;
      return 0;
    }
    std::size_t Write(const std::uint8_t* bytes, std::size_t count) override {
      for (std::size_t i = 0; i < count; ++i) {
        system_.answers += bytes[i] == wire::kBeaconAnswer ? 1 : 0;
      }
      return count;
    }
    void Close() override {}

   private:
    TakenTurnsSystem& system_;
  };

  FakeClock& clock_;
  std::uint32_t heldUntil_;
  std::uint32_t quietUntil_;
};

TEST(PortWaitTest, AShortHoldOfAnotherProgramIsWaitedOutALongerOneIsNot) {
  constexpr std::uint32_t kForever = 1'000'000;
  const struct {
    const char* name;
    std::uint32_t waitMs;
    std::uint32_t heldUntil;
    std::uint32_t quietUntil;
    LinkResult result;
    bool onlyInUse;   // what the last search met
    int searchesMax;  // each search sleeps its pause once: no round without a sleep
  } cases[] = {
      {"no wait set: the port in use ends the search at once", 0, 1000, 0, LinkNoPort, true, 1},
      {"a hold shorter than the wait is waited out", 2000, 700, 0, LinkOk, false, 8},
      {"so is the device's quiet moment after it answered the other program", 2000, 500, 900,
       LinkOk, false, 10},
      {"a hold longer than the wait: given up after it, the port still in use", 2000, kForever, 0,
       LinkNoPort, true, 22},
      {"a free port where no beacon comes is no reason to wait", 2000, 0, kForever, LinkNoPort,
       false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    TakenTurnsSystem system(clock, c.heldUntil, c.quietUntil);
    CSerialPort port(system, clock);
    port.SetInUseWait(c.waitMs);

    EXPECT_EQ(FindDevicePortWaiting(port, wire::kBeacon, wire::kSearchBaud, 3), c.result);
    EXPECT_EQ(port.LastSearch().OnlyPortsInUse(), c.onlyInUse);
    EXPECT_EQ(system.answers, c.result == LinkOk ? wire::kBeaconAnswerCount : 0)
        << "the device is answered once, and only when found";
    EXPECT_GE(clock.sleeps, 1);
    EXPECT_LE(clock.sleeps, c.searchesMax);
    if (c.result == LinkOk) {
      EXPECT_GE(clock.now, std::max(c.heldUntil, c.quietUntil));
    } else if (c.waitMs > 0 && c.onlyInUse) {
      // The wait keeps its length: it ends with the first search after it has run out.
      EXPECT_GE(clock.now, c.waitMs);
      EXPECT_LE(clock.now, c.waitMs + 2 * wire::kSearchPauseMs);
    }
  }
}

}  // namespace
}  // namespace orvan
