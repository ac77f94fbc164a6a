// ProbePort and FindPortHolders over real pseudo-terminals: a scripted device on the master
// side, a silent terminal, and a child process holding a port as another program would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "pseudo_terminal.h"
#include "serial/link.h"
#include "serial/port_holders.h"
#include "serial/port_probe.h"
#include "support/port_holder_process_pty.h"
#include "support/scripted_peer_pty.h"

namespace orvan {
namespace {

using test::Bytes;
using test::ScriptedPeer;

class PortProbePtyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.Create()); }

  std::unique_ptr<ScriptedPeer> StartPeer(Bytes beacon) {
    ScriptedPeer::Options options;
    options.beacon = std::move(beacon);
    auto peer = std::make_unique<ScriptedPeer>(pty_.master(), std::move(options));
    peer->Start();
    return peer;
  }

  sim::Pty pty_;
  CSerialPort port_;
};

// The probe hears the beacon and answers nothing: a device that waits for its answer is
// still waiting afterwards.
TEST_F(PortProbePtyTest, HearsTheBeaconAndWritesNothing) {
  auto device = StartPeer({wire::kBeacon});
  const PortProbe probe = ProbePort(port_, pty_.path());
  EXPECT_TRUE(probe.opened);
  EXPECT_EQ(probe.heard, PortProbe::Heard::Beacon);
  EXPECT_EQ(probe.bytesHeard, Bytes{wire::kBeacon});
  EXPECT_FALSE(port_.IsOpen());
  usleep(100 * 1000);  // anything written would have reached the peer by now
  EXPECT_EQ(device->Stop(), Bytes{});
  EXPECT_EQ(device->BeaconAnswers(), 0);
}

TEST_F(PortProbePtyTest, TellsOtherBytesFromSilence) {
  {
    auto chatter = StartPeer({'A', 'T'});
    const PortProbe probe = ProbePort(port_, pty_.path());
    EXPECT_EQ(probe.heard, PortProbe::Heard::OtherBytes);
    EXPECT_EQ(probe.bytesHeard, (Bytes{'A', 'T', 'A'})) << "the first byte of each window";
    chatter->Stop();
  }
  const PortProbe silent = ProbePort(port_, pty_.path());
  EXPECT_TRUE(silent.opened);
  EXPECT_EQ(silent.heard, PortProbe::Heard::Nothing);
  EXPECT_TRUE(silent.bytesHeard.empty());

  const PortProbe missing = ProbePort(port_, "/dev/orvan-test-no-such-port");
  EXPECT_FALSE(missing.opened);
  EXPECT_EQ(missing.openError.kind, PortError::Kind::NotFound);
}

TEST_F(PortProbePtyTest, HoldersAreNamedAndThePseudoTerminalsOtherEndIsNoRival) {
  // This process holds the master (and a slave descriptor): it is the terminal's other end.
  std::vector<PortHolder> holders = FindPortHolders(pty_.path());
  ASSERT_EQ(holders.size(), 1U);
  EXPECT_EQ(holders[0].pid, getpid());
  EXPECT_TRUE(holders[0].self);
  EXPECT_TRUE(holders[0].otherEnd);
  EXPECT_TRUE(OtherProgramsUsing(pty_.path()).empty());

  test::PortHolderProcess hog(pty_.path(), "port-hog", false);
  ASSERT_TRUE(hog.Holding());
  holders = OtherProgramsUsing(pty_.path());
  ASSERT_EQ(holders.size(), 1U);
  EXPECT_EQ(holders[0].pid, hog.Pid());
  EXPECT_EQ(holders[0].program, "port-hog");
  EXPECT_FALSE(holders[0].otherEnd);
  EXPECT_EQ(DescribeHolders(holders), "port-hog (pid " + std::to_string(hog.Pid()) + ")");

  EXPECT_TRUE(FindPortHolders("/dev/orvan-test-no-such-port").empty());
}

}  // namespace
}  // namespace orvan
