// FindDevicePort over real pseudo-terminals, with a scripted device on the master side.
#include <gtest/gtest.h>

#include <memory>

#include "pseudo_terminal.h"
#include "serial/link.h"
#include "serial/serial_port.h"
#include "support/scripted_peer_pty.h"
#include "support/serial_test_helpers.h"

namespace orvan {
namespace {

using test::Bytes;
using test::ScriptedPeer;
using test::Text;

// Searches two pseudo-terminals for a beacon and checks the result, the port remembered, the order
// of opens and the bytes the device received. The fixture lists both terminals and records each
// open; a test puts a scripted device on one of them and runs the search, sometimes twice on the
// same port object to see what it remembers. The last test goes on through BeginExchange to the
// reopen at the exchange rate.
const Bytes kAnswer{0xFE, 0xFE, 0xFE};

class PortDiscoveryPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (sim::Pty& pty : ptys_) {
      ASSERT_TRUE(pty.Create());
    }
    port_.SetTrace(&opens_);
    port_.SetExplicitPorts({Path(0), Path(1)});
  }

  const std::string& Path(int i) const { return ptys_[i].path(); }

  std::unique_ptr<ScriptedPeer> StartPeer(int i, ScriptedPeer::Options options = {}) {
    auto peer = std::make_unique<ScriptedPeer>(ptys_[i].master(), std::move(options));
    peer->Start();
    return peer;
  }

  sim::Pty ptys_[2];
  // Declared before `port_`, which reports to it, so that it is destroyed after the port.
  test::OpenRecorder opens_;
  CSerialPort port_;
};

TEST_F(PortDiscoveryPtyTest, TheDeviceIsFoundAndItsPortRememberedAndTriedFirst) {
  auto device = StartPeer(1);
  EXPECT_EQ(port_.FindDevicePort(wire::kBeacon, wire::kSearchBaud, 1), LinkOk);
  EXPECT_EQ(port_.LastPort(), Path(1));
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.PortNames(), (std::vector<std::string>{Path(0), Path(1)}));

  // Drops the first search's opens, so that the list below holds the second search alone.
  opens_.opened.clear();
  EXPECT_EQ(port_.FindDevicePort(wire::kBeacon, wire::kSearchBaud, 1), LinkOk);
  EXPECT_EQ(opens_.opened, std::vector<std::string>{Path(1)}) << "the other port is left alone";
  // Two searches, each answering the beacon with three bytes: six in all.
  EXPECT_EQ(device->Stop(), Bytes(test::Concat({kAnswer, kAnswer})));
}

TEST_F(PortDiscoveryPtyTest, ADeviceThatMovedIsFoundOnItsNewPort) {
  auto first = StartPeer(0);
  ASSERT_EQ(port_.FindDevicePort(wire::kBeacon, wire::kSearchBaud, 1), LinkOk);
  ASSERT_EQ(port_.LastPort(), Path(0));
  first->Stop();  // unplugged from the first port: silent

  auto second = StartPeer(1);
  opens_.opened.clear();
  EXPECT_EQ(port_.FindDevicePort(wire::kBeacon, wire::kSearchBaud, 1), LinkOk);
  // The remembered port is tried first; when it stays silent the whole list follows in order, and
  // that opens Path(0) again.
  EXPECT_EQ(opens_.opened, (std::vector<std::string>{Path(0), Path(0), Path(1)}));
  EXPECT_EQ(port_.LastPort(), Path(1));
  EXPECT_EQ(second->Stop(), kAnswer);
}

TEST_F(PortDiscoveryPtyTest, OnlyTheFirstByteOfAWindowCounts) {
  // Each beacon write starts with a stray byte: the window that sees it is spent.
  const struct {
    // The failing case comes first, so neither search starts with a remembered port, which would
    // be tried once more ahead of the list.
    int tries;
    LinkResult result;
  } cases[] = {{.tries = 1, .result = LinkNoPort}, {.tries = 2, .result = LinkOk}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tries);
    ScriptedPeer::Options strayFirst;
    strayFirst.beacon = {0x00, wire::kBeacon};
    strayFirst.beaconIntervalMs = 10;
    auto device = StartPeer(0, strayFirst);
    port_.SetExplicitPorts({Path(0)});
    EXPECT_EQ(port_.FindDevicePort(wire::kBeacon, wire::kSearchBaud, c.tries), c.result);
    // The answer goes out only when the beacon was heard, so a failed search leaves the device
    // with no bytes.
    EXPECT_EQ(device->Stop().empty(), c.result != LinkOk);
  }
}

TEST_F(PortDiscoveryPtyTest, WithNoTriesEveryPortIsOpenedAndTheLastOneStaysOpen) {
  auto device = StartPeer(1);
  EXPECT_EQ(port_.FindDevicePort(wire::kBeacon, wire::kSearchBaud, 0), LinkNoPort);
  EXPECT_EQ(opens_.opened, (std::vector<std::string>{Path(0), Path(1)}));
  // With no tries nothing is listened to, and closing the port is left to the caller.
  EXPECT_TRUE(port_.IsOpen());
  EXPECT_TRUE(port_.LastPort().empty());
  EXPECT_TRUE(device->Stop().empty());
}

TEST_F(PortDiscoveryPtyTest, TheBeaconAnswerSurvivesTheReopenAtTheExchangeRate) {
  // The device takes its input 20 ms late: the answer is still unread in the terminal when
  // the port is closed and reopened at 115200 baud.
  auto device = StartPeer(0, {.readDelayMs = 20, .script = {{.receive = 3, .reply = Text("SYN")}}});
  port_.SetExplicitPorts({Path(0)});
  ReplyBuffer reply = {};
  EXPECT_TRUE(BeginExchange(port_, 1, 200, reply));
  // Read before Close, while the port still has the terminal open at its new rate.
  EXPECT_EQ(ptys_[0].SlaveBaudRate(), wire::kExchangeBaud);
  port_.Close();
  // If the reopen dropped unread input, the three answer bytes would be missing here.
  EXPECT_EQ(device->Stop(), test::Concat({kAnswer, Text("SYN")}));
}

}  // namespace
}  // namespace orvan
