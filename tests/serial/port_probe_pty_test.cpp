// ProbePort and FindPortHolders over real pseudo-terminals: a scripted device on the master
// side, a silent terminal, and a child process holding a port as another program would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Threads that look at the same moment share walks of the process table: each still gets its
// own terminal's holders, never another's.
TEST(PortHoldersPtyTest, LooksAtTheSameMomentEachNameTheirOwnTerminalsHolders) {
  constexpr int kPorts = 8;
  std::vector<std::unique_ptr<sim::Pty>> ptys;
  std::vector<std::unique_ptr<test::PortHolderProcess>> hogs(kPorts);
  for (int i = 0; i < kPorts; ++i) {
    ptys.push_back(std::make_unique<sim::Pty>());
    ASSERT_TRUE(ptys.back()->Create());
    if (i % 2 == 0) {  // every other port is held by a program named after it
      const std::string name = "hog-" + std::to_string(i);
      hogs[i] = std::make_unique<test::PortHolderProcess>(ptys.back()->path(), name.c_str(), false);
      ASSERT_TRUE(hogs[i]->Holding());
    }
  }
  constexpr int kRounds = 5;
  std::vector<std::vector<std::vector<PortHolder>>> seen(kPorts);
  std::latch start(kPorts);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPorts; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        seen[i].push_back(OtherProgramsUsing(ptys[i]->path()));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int i = 0; i < kPorts; ++i) {
    for (const std::vector<PortHolder>& holders : seen[i]) {
      if (hogs[i] == nullptr) {
        EXPECT_TRUE(holders.empty()) << "port " << i << ": " << DescribeHolders(holders);
        continue;
      }
      ASSERT_EQ(holders.size(), 1U) << "port " << i << ": " << DescribeHolders(holders);
      EXPECT_EQ(holders[0].pid, hogs[i]->Pid());
      EXPECT_EQ(holders[0].program, "hog-" + std::to_string(i));
    }
  }
}

}  // namespace
}  // namespace orvan
