// A program that opens the device's port while a hold keeps it (a visitor), on a fake clock and a
// port that records what the tool does on it. The look at other programs (a walk over every
// process's open files, which takes long on a busy machine) comes before a search listens, never
// between the device's beacon and its answer: a late answer meets the device in the middle of its
// next beacon, whose byte then arrives after the tool has purged its input and spoils the "SYN"
// echo. A visitor still there is waited for, up to kVisitorWaitMs, and the wait is told.
#include <gtest/gtest.h>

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
  void Sleep(std::uint32_t ms) override { now += ms; }
  std::uint32_t now = 0;
};

// One port, COM3, whose device sends its beacon all the time. A visitor has it open from
// `visitFrom` until `visitUntil`; `openedSinceLook` makes the next question whether someone
// opened the port since the look say yes once (a visitor that came and went meanwhile).
class VisitedSystem : public SerialSystem {
 public:
  explicit VisitedSystem(FakeClock& clock) : clock_(clock) {}

  std::unique_ptr<SerialHandle> Open(const std::string&, PortError*) override {
    log.push_back("open");
    return std::make_unique<Handle>(*this);
  }
  std::vector<std::string> ListPorts() override { return {"COM3"}; }

  bool VisitorThere() const { return clock_.now >= visitFrom && clock_.now < visitUntil; }

  std::uint32_t visitFrom = 0, visitUntil = 0;
  bool openedSinceLook = false;
  std::vector<std::string> log;  // what the tool did: open, look, opened-since, beacon, answer...
  int answersWhileVisited = 0;

 private:
  class Handle : public SerialHandle {
   public:
    explicit Handle(VisitedSystem& system) : system_(system) {}
    bool Configure(const LineSettings&) override { return true; }
    bool SetTimeouts(const CommTimeouts&) override { return true; }
    bool SetQueueSizes(std::uint32_t, std::uint32_t) override { return true; }
    void Purge(unsigned) override {}
    std::size_t Read(std::uint8_t* buffer, std::size_t) override {
      system_.clock_.now += 1;
      buffer[0] = wire::kBeacon;
      system_.log.push_back("beacon");
      return 1;
    }
    std::size_t Write(const std::uint8_t* bytes, std::size_t count) override {
      if (count == 1 && bytes[0] == wire::kBeaconAnswer) {
        system_.log.push_back("answer");
        system_.answersWhileVisited += system_.VisitorThere() ? 1 : 0;
      }
      return count;
    }
    void Close() override { system_.log.push_back("close"); }
    bool InUseElsewhere(PortError* error) override {
      system_.log.push_back("look");
      system_.clock_.now += 30;  // a walk over a busy machine's processes
      if (!system_.VisitorThere()) {
        return false;
      }
      error->kind = PortError::Kind::Busy;
      error->heldBy = "port-visitor (pid 42)";
      return true;
    }
    bool OpenedElsewhereSinceLook() override {
      system_.log.push_back("opened-since");
      return std::exchange(system_.openedSinceLook, false);
    }

   private:
    VisitedSystem& system_;
  };

  FakeClock& clock_;
};

// Every answer to the beacon follows the beacon itself, or the cheap question whether someone
// opened the port since the look: never a look.
void ExpectNoLookBetweenBeaconAndAnswer(const std::vector<std::string>& log) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] != "answer") {
      continue;
    }
    std::size_t before = i;
    while (before > 0 && log[before - 1] == "answer") {
      --before;
    }
    ASSERT_GT(before, 0U);
    EXPECT_TRUE(log[before - 1] == "beacon" || log[before - 1] == "opened-since")
        << "before answer #" << i << ": " << log[before - 1] << "\n"
        << ::testing::PrintToString(log);
  }
}

class PortVisitorTest : public ::testing::Test {
 protected:
  PortVisitorTest() : system_(clock_), port_(system_, clock_) {
    port_.SetInUseWaitNotice([this](const PortRefusal& refusal) {
      notices_.push_back(refusal.name + ": " + refusal.error.heldBy);
    });
  }

  LinkResult Search() { return FindDevicePortWaiting(port_, wire::kBeacon, wire::kSearchBaud, 3); }

  FakeClock clock_;
  VisitedSystem system_;
  CSerialPort port_;
  std::vector<std::string> notices_;
};

TEST_F(PortVisitorTest, TheAnswerFollowsTheBeaconWithNoLookBetween) {
  PortHold hold(port_);
  ASSERT_EQ(Search(), LinkOk);
  system_.openedSinceLook = true;  // a visitor came and went during the conversation
  ASSERT_EQ(Search(), LinkOk);
  ASSERT_EQ(Search(), LinkOk);
  ExpectNoLookBetweenBeaconAndAnswer(system_.log);
  EXPECT_TRUE(notices_.empty());
}

// Someone opened the port between the look and the beacon: the port is not answered at once but
// opened again, and so looked at again, before the search listens once more.
TEST_F(PortVisitorTest, AnOpenAfterTheLookMakesTheSearchLookAgainBeforeItListens) {
  PortHold hold(port_);
  ASSERT_EQ(Search(), LinkOk);
  system_.log.clear();
  system_.openedSinceLook = true;
  ASSERT_EQ(Search(), LinkOk);
  // Each open of the port is an open, a look, and the reopen at the line settings it set.
  const std::vector<std::string> expected = {
      "open",  "look", "close",  "open",         "beacon", "opened-since", "close",  "open", "look",
      "close", "open", "beacon", "opened-since", "answer", "answer",       "answer", "close"};
  EXPECT_EQ(system_.log, expected);
}

// A visitor there when a conversation's search begins, under a hold: the search waits (and says
// for whom), sends nothing while the visitor is there, and finds the device once it has gone.
TEST_F(PortVisitorTest, AVisitorIsWaitedForAndTheSearchGoesOn) {
  PortHold hold(port_);
  ASSERT_EQ(Search(), LinkOk);
  system_.visitFrom = clock_.now;
  system_.visitUntil = clock_.now + 2000;
  EXPECT_EQ(Search(), LinkOk);
  EXPECT_GE(clock_.now, system_.visitUntil);
  EXPECT_EQ(system_.answersWhileVisited, 0);
  EXPECT_EQ(notices_, std::vector<std::string>{"COM3: port-visitor (pid 42)"});
  ExpectNoLookBetweenBeaconAndAnswer(system_.log);
}

// A visitor that stays: the search gives up after kVisitorWaitMs with the port in use, having
// sent nothing. Without a hold (no device found yet) there is no such wait.
TEST_F(PortVisitorTest, AVisitorThatStaysLeavesThePortInUseAfterTheWait) {
  {
    PortHold hold(port_);
    ASSERT_EQ(Search(), LinkOk);
    const std::uint32_t start = clock_.now;
    system_.visitFrom = start;
    system_.visitUntil = start + 60000;
    EXPECT_EQ(Search(), LinkNoPort);
    EXPECT_GE(clock_.now - start, kVisitorWaitMs);
    EXPECT_LT(clock_.now - start, kVisitorWaitMs + 1000);
    EXPECT_TRUE(port_.LastSearch().OnlyPortsInUse());
    EXPECT_EQ(system_.answersWhileVisited, 0);
  }
  const std::uint32_t start = clock_.now;
  EXPECT_EQ(Search(), LinkNoPort);
  EXPECT_LT(clock_.now - start, 1000U);
}

}  // namespace
}  // namespace orvan
