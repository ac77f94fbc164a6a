// Injected faults, unplugging, wrong baud rates and pacing, seen from a raw client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "device_simulator.h"
#include "fault_plan.h"
#include "raw_pty_client.h"

namespace orvan::sim {
namespace {

using test::B;
using test::Bytes;
using test::kAck;
using test::kNak;
using test::RawPort;
using test::Xor;

// Makes a simulated device misbehave at chosen steps of its serial protocol and checks what a
// client on the other end of the pseudo-terminal reads. A test describes its faults with F, Start
// hands them to a new simulator and opens a raw port on it, and the test then plays the tool's
// side byte by byte. StartUpload and AgreeCount walk an upload up to its first block and must run
// in that order. KnvWorks runs a whole version query and serves as the proof that the device has
// recovered. The last two tests need no device and check fault parsing and fault counting on their
// own.
Fault F(FaultPoint point, FaultKind kind, std::string command = "", int times = 1, int skip = 0) {
  Fault fault;
  fault.point = point;
  fault.kind = kind;
  fault.command = std::move(command);
  fault.times = times;
  fault.skip = skip;
  return fault;
}

constexpr int kNothingMs = 300;  // "nothing arrives": the device answers within a few ms

class FaultTest : public ::testing::Test {
 protected:
  // Replaces the simulator and the port, so a test may call it once per case in a loop. An ASSERT
  // here returns from Start alone, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE. The
  // port is opened last because its path comes from the started simulator.
  void Start(std::vector<Fault> faults, bool pacing = false) {
    SimConfig config;
    config.mainVersion = 123;
    config.faults = std::move(faults);
    config.pacing = pacing;
    sim_ = std::make_unique<DeviceSimulator>(config);
    ASSERT_TRUE(sim_->Start());
    port_ = std::make_unique<RawPort>(sim_->PortPath());
  }
  // Up to "RDY" of a section upload.
  void StartUpload(std::string_view command = "KSU", std::string_view reply = "4ND") {
    ASSERT_TRUE(port_->Connect());
    port_->Write(command);
    ASSERT_EQ(port_->Read(3), B(reply));
    // The ACK accepts the reply word, and "RDY" follows only after it; a NAK at this point refuses
    // the command instead.
    port_->Write(Bytes{kAck});
    ASSERT_EQ(port_->Read(3), B("RDY"));
  }
  // Needs StartUpload first. The count is four bytes with the block number total in the third, so
  // 2 blocks go out as 0, 0, 2, 0. The device echoes it, the tool confirms the echo, and the final
  // ACK is the go-ahead for the first block.
  void AgreeCount(std::uint8_t blocks) {
    port_->Write(Bytes{0, 0, blocks, 0});
    ASSERT_EQ(port_->Read(4), (Bytes{0, 0, blocks, 0}));
    port_->Write(Bytes{kAck});
    ASSERT_EQ(port_->Read(1), Bytes{kAck});
  }
  // Gives the 513 bytes of one section block: 512 equal data bytes and their XOR. Using another
  // fill value per block lets a test see from the stored data which block landed where.
  Bytes Block(std::uint8_t fill) {
    Bytes block(512, fill);
    block.push_back(Xor(Bytes(512, fill)));
    return block;
  }
  // Returns false at the first wrong answer instead of asserting, so it can be used inside
  // EXPECT_TRUE. It connects from the beacon, so it succeeds only if the device has left its
  // previous conversation. It relies on the main version being 123, as Start sets it.
  bool KnvWorks() {
    if (!port_->Connect()) {
      return false;
    }
    port_->Write("KNV");
    if (port_->Read(3) != B("DAT")) {
      return false;
    }
    port_->Write(Bytes{kAck});
    const Bytes value = port_->Read(2);
    // The device checks this echo of its own value and acknowledges it, so the value has to go
    // back exactly as it was read.
    port_->Write(value);
    if (port_->Read(1) != Bytes{kAck}) {
      return false;
    }
    port_->Write("END");
    // The value is 123 | 3 << 10 = 0x0C7B, sent low byte first: 0x7B (123), then 0x0C.
    return port_->Read(1) == Bytes{kAck} && value == Bytes{123, 0x0C};
  }

  // Members are destroyed in reverse order, so at the end of a test the port closes before the
  // simulator behind it goes away.
  std::unique_ptr<DeviceSimulator> sim_;
  std::unique_ptr<RawPort> port_;
};

TEST_F(FaultTest, WrongSynEchoOnceThenTheDeviceTalksAgain) {
  ASSERT_NO_FATAL_FAILURE(Start({F(FaultPoint::SynEcho, FaultKind::WrongBytes)}));
  // The connection is made by hand here, because the test has to read the spoiled echo itself.
  ASSERT_TRUE(port_->AnswerBeacon());
  port_->SetBaud(115200);
  // Beacon bytes still waiting in the input would otherwise be read in place of the echo.
  port_->Purge();
  port_->Write("SYN");
  // The last byte is changed by XOR with 0x03: 'N' is 0x4E and becomes 0x4D, 'M'.
  EXPECT_EQ(port_->Read(3), B("SYM"));
  // The tool gives up and searches again: the device must be back at its beacon.
  EXPECT_TRUE(KnvWorks());
  const SimStats stats = sim_->Stats();
  // KnvWorks caused a second SYN echo, so a count of 1 also shows that the fault did not fire
  // again.
  EXPECT_EQ(stats.faultsInjected, 1u);
  EXPECT_EQ(stats.protocolErrors, 0u);
}

TEST_F(FaultTest, ReplyWordFaultsHitOnlyTheirCommand) {
  ASSERT_NO_FATAL_FAILURE(Start({F(FaultPoint::ReplyWord, FaultKind::ShortAnswer, "KDV")}));
  // This query gets its "DAT" intact, since the fault names KDV and leaves the reply word of KNV
  // alone.
  EXPECT_TRUE(KnvWorks());
  ASSERT_TRUE(port_->Connect());
  port_->Write("KDV");
  // Three bytes are asked for, so the read runs into its timeout and returns the two that came.
  EXPECT_EQ(port_->Read(3, kNothingMs), B("DA"));
  port_->Write(Bytes{kNak});  // the tool refuses the short reply
  EXPECT_TRUE(KnvWorks());
  EXPECT_EQ(sim_->Stats().protocolErrors, 0u);
}

TEST_F(FaultTest, StrayByteBeforeReady) {
  ASSERT_NO_FATAL_FAILURE(Start({F(FaultPoint::Ready, FaultKind::StrayByte, "KRU")}));
  ASSERT_TRUE(port_->Connect());
  port_->Write("KRU");
  ASSERT_EQ(port_->Read(3), B("RDN"));
  port_->Write(Bytes{kAck});
  // The stray byte comes in front of the word and the word stays whole, hence four bytes.
  EXPECT_EQ(port_->Read(4), (Bytes{0x00, 'R', 'D', 'Y'}));
}

TEST_F(FaultTest, CountEchoFaults) {
  // A missing echo: the tool sends the count again without a NAK; a wrong echo: NAK first.
  ASSERT_NO_FATAL_FAILURE(Start({F(FaultPoint::CountEcho, FaultKind::Silence),
                                 F(FaultPoint::CountEcho, FaultKind::WrongBytes, "", 1, 1)}));
  // Both faults wait at the same point. The first fires on visit 1; the second has skip 1, and the
  // visit taken by the first counts as its skipped one, so it fires on visit 2. Visit 3 is
  // answered properly.
  ASSERT_NO_FATAL_FAILURE(StartUpload());
  const Bytes count{0, 0, 1, 0};
  port_->Write(count);
  EXPECT_TRUE(port_->Read(4, kNothingMs).empty());
  port_->Write(count);
  // The wrong echo differs in its last byte only: 0 ^ 0x03 = 3.
  EXPECT_EQ(port_->Read(4), (Bytes{0, 0, 1, 3}));
  port_->Write(Bytes{kNak});
  port_->Write(count);
  EXPECT_EQ(port_->Read(4), count);
  port_->Write(Bytes{kAck});
  EXPECT_EQ(port_->Read(1), Bytes{kAck});
}

TEST_F(FaultTest, NakABlockTwiceThenTakeIt) {
  // With skip 1 both faults spare block 0 and hit block 1. Its number is refused once and its data
  // twice, and the third copy of the data is taken.
  ASSERT_NO_FATAL_FAILURE(Start({F(FaultPoint::BlockAck, FaultKind::Nak, "", 2, 1),
                                 F(FaultPoint::BlockNumberAck, FaultKind::Nak, "", 1, 1)}));
  ASSERT_NO_FATAL_FAILURE(StartUpload());
  ASSERT_NO_FATAL_FAILURE(AgreeCount(2));
  port_->Write(Bytes{0, 0});
  ASSERT_EQ(port_->Read(1), Bytes{kAck});
  port_->Write(Block(0x11));
  ASSERT_EQ(port_->Read(1), Bytes{kAck});
  port_->Write(Bytes{1, 0});
  EXPECT_EQ(port_->Read(1), Bytes{kNak});  // the number is sent again
  port_->Write(Bytes{1, 0});
  EXPECT_EQ(port_->Read(1), Bytes{kAck});
  for (const std::uint8_t expected : {kNak, kNak, kAck}) {
    port_->Write(Block(0x22));
    EXPECT_EQ(port_->Read(1), Bytes{expected});
  }
  port_->Write("END");
  EXPECT_EQ(port_->Read(1), Bytes{kAck});
  const auto uploads = sim_->Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // Only the two repeated data blocks count as retries; the repeated block number does not.
  EXPECT_EQ(uploads[0].blockRetries, 2u);
  // The refused copies must leave nothing behind: 512 bytes of 0x11, then 512 of 0x22, and no
  // third block.
  Bytes expected(1024, 0x22);
  std::fill_n(expected.begin(), 512, 0x11);
  EXPECT_EQ(uploads[0].data, expected);
  EXPECT_TRUE(uploads[0].endAcknowledged);
}

TEST_F(FaultTest, SingleByteAnswerFaults) {
  const struct {
    Fault fault;
    Bytes answer;  // what the tool reads where ACK belongs
  } cases[] = {
      {.fault = F(FaultPoint::GoAhead, FaultKind::Nak), .answer = {kNak}},
      {.fault = F(FaultPoint::GoAhead, FaultKind::Silence), .answer = {}},
      {.fault = F(FaultPoint::EndAck, FaultKind::Silence), .answer = {}},
      {.fault = F(FaultPoint::EndAck, FaultKind::WrongBytes), .answer = {kNak}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(FaultPointName(c.fault.point)) + ":" +
                 std::string(FaultKindName(c.fault.kind)));
    // Each case gets a fresh device, so no fault or upload record carries over from the case
    // before.
    ASSERT_NO_FATAL_FAILURE(Start({c.fault}));
    ASSERT_NO_FATAL_FAILURE(StartUpload());
    port_->Write(Bytes{0, 0, 1, 0});
    ASSERT_EQ(port_->Read(4), (Bytes{0, 0, 1, 0}));
    port_->Write(Bytes{kAck});
    // Without a go-ahead there is no upload to carry on with, so these cases stop here. The EndAck
    // cases go on through one full block to reach their fault.
    if (c.fault.point == FaultPoint::GoAhead) {
      EXPECT_EQ(port_->Read(1, kNothingMs), c.answer);
      continue;
    }
    ASSERT_EQ(port_->Read(1), Bytes{kAck});
    port_->Write(Bytes{0, 0});
    ASSERT_EQ(port_->Read(1), Bytes{kAck});
    port_->Write(Block(0x33));
    ASSERT_EQ(port_->Read(1), Bytes{kAck});
    port_->Write("END");
    EXPECT_EQ(port_->Read(1, kNothingMs), c.answer);
    const auto uploads = sim_->Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // All the data arrived, but an END whose ACK was lost or spoiled must not be recorded as
    // acknowledged.
    EXPECT_FALSE(uploads[0].endAcknowledged);
    EXPECT_TRUE(KnvWorks()) << "back at the beacon after the fault";
  }
}

TEST_F(FaultTest, UnplugMidTransferAndReplugOnANewPath) {
  // With skip 1 the first block is acknowledged and the line drops where the second block's ACK
  // belongs.
  ASSERT_NO_FATAL_FAILURE(Start({F(FaultPoint::BlockAck, FaultKind::Unplug, "", 1, 1)}));
  ASSERT_NO_FATAL_FAILURE(StartUpload());
  ASSERT_NO_FATAL_FAILURE(AgreeCount(2));
  port_->Write(Bytes{0, 0});
  ASSERT_EQ(port_->Read(1), Bytes{kAck});
  port_->Write(Block(1));
  ASSERT_EQ(port_->Read(1), Bytes{kAck});
  port_->Write(Bytes{1, 0});
  ASSERT_EQ(port_->Read(1), Bytes{kAck});
  port_->Write(Block(2));
  EXPECT_TRUE(port_->Read(1).empty());
  // An empty read could also be a plain timeout; this flag tells a vanished port from a silent
  // one.
  EXPECT_TRUE(port_->lastReadFailed()) << "the tool sees the port vanish";

  const std::string oldPath = sim_->PortPath();
  ASSERT_TRUE(sim_->Replug());
  EXPECT_NE(sim_->PortPath(), oldPath);
  // The old port belongs to the line that was closed, and the device is now at another path, so a
  // new client port is needed.
  port_ = std::make_unique<RawPort>(sim_->PortPath());
  EXPECT_TRUE(KnvWorks());
}

TEST_F(FaultTest, UnplugFromOutsideClosesTheLine) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  ASSERT_TRUE(port_->AnswerBeacon());
  sim_->Unplug();
  // Bytes sent before the unplug can still be read. They have to be drained first, or the next
  // read would return them and not show the closed line.
  port_->Read(4096, 100);  // what was sent before the unplug
  EXPECT_TRUE(port_->Read(1, 500).empty());
  EXPECT_TRUE(port_->lastReadFailed());
  ASSERT_TRUE(sim_->Replug());
  port_ = std::make_unique<RawPort>(sim_->PortPath());
  EXPECT_TRUE(KnvWorks());
}

TEST_F(FaultTest, SynAtTheWrongBaudRateIsGarbled) {
  for (const unsigned baud : {4800u, 9600u}) {
    SCOPED_TRACE(baud);
    ASSERT_NO_FATAL_FAILURE(Start({}));
    ASSERT_TRUE(port_->AnswerBeacon());
    port_->SetBaud(baud);
    port_->Purge();
    port_->Write("SYN");
    // No echo (at 4800 the beacon comes back instead).
    const Bytes answer = port_->Read(3, kNothingMs);
    EXPECT_EQ(std::count(answer.begin(), answer.end(), 'S'), 0);
    // The garbled word counts as one protocol error and never as the start of a conversation.
    EXPECT_EQ(sim_->Stats().protocolErrors, 1u);
    EXPECT_EQ(sim_->Stats().conversations, 0u);
  }
}

TEST_F(FaultTest, ToolLeavingAConversationSendsTheDeviceBackToItsBeacon) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  ASSERT_NO_FATAL_FAILURE(StartUpload());
  // The tool gives up (as after a device fault) and searches again.
  EXPECT_TRUE(KnvWorks());
  // A conversation the tool walks away from has its own counter and is not a protocol error.
  EXPECT_EQ(sim_->Stats().abandoned, 1u);
  EXPECT_EQ(sim_->Stats().protocolErrors, 0u);
}

TEST_F(FaultTest, PacingMakesABlockTakeItsTimeOnTheLine) {
  ASSERT_NO_FATAL_FAILURE(Start({}, true));
  ASSERT_NO_FATAL_FAILURE(StartUpload());
  ASSERT_NO_FATAL_FAILURE(AgreeCount(1));
  port_->Write(Bytes{0, 0});
  ASSERT_EQ(port_->Read(1), Bytes{kAck});
  const auto start = std::chrono::steady_clock::now();
  port_->Write(Block(7));
  ASSERT_EQ(port_->Read(1), Bytes{kAck});
  // 514 bytes of 10 bits at 115200 baud (the block, its checksum and the ACK): 44.6 ms at
  // least; only the lower bound is checked, a loaded machine can only make it longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(44000));
}

TEST_F(FaultTest, BeaconFaultsLastTheirSpanThenTheBeaconReturns) {
  const struct {
    FaultKind kind;
    Bytes heard;  // the first byte the listening tool hears
  } cases[] = {
      {.kind = FaultKind::WrongBytes, .heard = {0xFC}},
      {.kind = FaultKind::Nak, .heard = {kNak}},
      {.kind = FaultKind::StrayByte, .heard = {0x00}},
      {.kind = FaultKind::Silence, .heard = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(FaultKindName(c.kind)));
    // The port opens at 4800 baud, so the fault starts at once; no purge, which could eat
    // the one stray byte.
    ASSERT_NO_FATAL_FAILURE(Start({F(FaultPoint::Beacon, c.kind)}));
    EXPECT_EQ(port_->Read(1, kNothingMs), c.heard);
    // The fault covers a span of time rather than one answer, so the test waits it out before it
    // expects a normal beacon.
    std::this_thread::sleep_for(kBeaconFaultSpan);
    EXPECT_TRUE(KnvWorks());
  }
}

TEST_F(FaultTest, ValueLateDoubleFaults) {
  // The second KNV's value is wrong, its END is acknowledged late; "DAT" comes twice.
  ASSERT_NO_FATAL_FAILURE(Start({F(FaultPoint::Value, FaultKind::WrongBytes, "KNV", 1, 1),
                                 F(FaultPoint::EndAck, FaultKind::Late, "KNV", 1, 1),
                                 F(FaultPoint::ReplyWord, FaultKind::Double, "KDV")}));
  EXPECT_TRUE(KnvWorks());
  ASSERT_TRUE(port_->Connect());
  port_->Write("KNV");
  ASSERT_EQ(port_->Read(3), B("DAT"));
  port_->Write(Bytes{kAck});
  EXPECT_EQ(port_->Read(2), (Bytes{123, 0x0C ^ 0x03}));
  port_->Write(Bytes{123, 0x0C ^ 0x03});
  EXPECT_EQ(port_->Read(1), Bytes{kNak}) << "the device refuses the echo of the spoiled value";
  ASSERT_TRUE(port_->Connect());
  port_->Write("KDV");
  // Reading six bytes catches both copies of the word; with three, the second copy would stay in
  // the input.
  EXPECT_EQ(port_->Read(6), B("DATDAT"));
  port_->Write(Bytes{kNak});
  ASSERT_TRUE(port_->Connect());
  port_->Write("KNV");
  ASSERT_EQ(port_->Read(3), B("DAT"));
  port_->Write(Bytes{kAck});
  port_->Write(port_->Read(2));
  ASSERT_EQ(port_->Read(1), Bytes{kAck});
  port_->Write("END");
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(port_->Read(1), Bytes{kAck});
  // Late means later than the tool waits at this step, plus a margin, so a real tool would already
  // have given up. Only the lower bound is checked.
  EXPECT_GE(std::chrono::steady_clock::now() - asked,
            std::chrono::milliseconds(ToolWaitMs(FaultPoint::EndAck, "KNV")) + kLateMargin);
}

TEST_F(FaultTest, FaultPointsAreNumberedAsFaultsNameThem) {
  SimConfig config;
  config.mainVersion = 123;
  config.recordFaultPoints = true;
  sim_ = std::make_unique<DeviceSimulator>(config);
  ASSERT_TRUE(sim_->Start());
  port_ = std::make_unique<RawPort>(sim_->PortPath());
  ASSERT_TRUE(KnvWorks());
  // The second conversation shows how occurrences count up: they run separately for each pair of
  // point and command, from 0. So syn-echo reaches 1, while reply-word starts again at 0 for KSU.
  // Beacon and syn-echo have no command, since none has been received yet.
  ASSERT_TRUE(port_->Connect());
  port_->Write("KSU");
  ASSERT_EQ(port_->Read(3), B("4ND"));
  port_->Write(Bytes{kNak});  // refused: the device's conversation ends there
  std::vector<std::string> reached;
  for (const FaultPointVisit& visit : sim_->Stats().faultPoints) {
    reached.push_back(std::string(FaultPointName(visit.point)) + ":" + visit.command + ":" +
                      std::to_string(visit.occurrence));
  }
  EXPECT_EQ(reached, (std::vector<std::string>{"beacon::0", "syn-echo::0", "reply-word:KNV:0",
                                               "value:KNV:0", "value-ack:KNV:0", "end-ack:KNV:0",
                                               "beacon::1", "syn-echo::1", "reply-word:KSU:0"}));
  // Index 3 is the "value:KNV:0" entry of the list above, and it keeps the bytes that were sent
  // there.
  EXPECT_EQ(sim_->Stats().faultPoints[3].sent, (Bytes{123, 0x0C}));
}

TEST(FaultPlanTest, ParsesTheCommandLineForm) {
  std::string error;
  // The order is point, kind, times, skip, command. The last three may be left out, and times is
  // then 1 and skip 0.
  auto fault = ParseFault("block-ack:nak:4:3:KSU", &error);
  ASSERT_TRUE(fault) << error;
  EXPECT_EQ(fault->point, FaultPoint::BlockAck);
  EXPECT_EQ(fault->kind, FaultKind::Nak);
  EXPECT_EQ(fault->times, 4);
  EXPECT_EQ(fault->skip, 3);
  EXPECT_EQ(fault->command, "KSU");
  fault = ParseFault("ready:stray", &error);
  ASSERT_TRUE(fault) << error;
  EXPECT_EQ(fault->times, 1);
  EXPECT_EQ(fault->skip, 0);
  // In turn: no kind, an unknown point, an unknown kind, a count that is no number, a command of
  // two letters, and one field too many.
  for (const char* bad : {"ready", "nowhere:nak", "ready:loud", "ready:nak:x", "ready:nak:1:1:KS",
                          "ready:nak:1:1:KSU:more"}) {
    EXPECT_FALSE(ParseFault(bad)) << bad;
  }
}

TEST(FaultPlanTest, SkipsThenFiresTimesInARow) {
  FaultPlan plan;
  plan.Reset({F(FaultPoint::BlockAck, FaultKind::Nak, "VUD", 2, 1)});
  // A visit by another command must not use up the skip; otherwise the first VUD visit below would
  // already give a NAK.
  EXPECT_EQ(plan.Take(FaultPoint::BlockAck, "KSU"), FaultKind::None);  // other command
  const FaultKind expected[] = {FaultKind::None, FaultKind::Nak, FaultKind::Nak, FaultKind::None};
  for (const FaultKind kind : expected) {
    EXPECT_EQ(plan.Take(FaultPoint::BlockAck, "VUD"), kind);
  }
}

}  // namespace
}  // namespace orvan::sim
