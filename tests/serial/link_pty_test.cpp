// The handshake primitives against a scripted device: each case is one conversation, checked
// byte for byte on both sides.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>

#include "pseudo_terminal.h"
#include "serial/link.h"
#include "serial/serial_port.h"
#include "support/scripted_peer_pty.h"

namespace orvan {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::ScriptedPeer;
using testing::Text;

const Bytes kAnswer{0xFE, 0xFE, 0xFE};
const Bytes kAck{wire::kAck};
const Bytes kNak{wire::kNak};
constexpr ValueQueryTimeouts kTimeouts{100, 100, 100};

struct ExchangeCase {
  const char* name;
  std::vector<ScriptedPeer::Step> device;  // after the beacon answer
  bool begins;                             // BeginExchange's result
  std::optional<bool> queries;  // QueryValue's result (not run when BeginExchange failed)
  Bytes hostSent;               // everything the device received
  Bytes reply;                  // the reply buffer afterwards
  Bytes value;                  // the value buffer afterwards
};

const ScriptedPeer::Step kSynEcho{3, Text("SYN")};
const ScriptedPeer::Step kDat{3, Text("DAT")};

const ExchangeCase kCases[] = {
    {"full KNV query",
     {kSynEcho, kDat, {1, {0x34, 0x12}}, {2, kAck}, {3, kAck}},
     true,
     true,
     Concat({kAnswer, Text("SYNKNV"), kAck, {0x34, 0x12}, Text("END")}),
     {wire::kAck, ' ', ' '},
     {0x34, 0x12}},
    {"echo S Y M: fails without NAK",
     {{3, Text("SYM")}},
     false,
     std::nullopt,
     Concat({kAnswer, Text("SYN")}),
     Text("SYM"),
     {0x11, 0x22}},
    {"no echo at the exchange rate",
     {{3, {}}},
     false,
     std::nullopt,
     Concat({kAnswer, Text("SYN")}),
     Text("xxx"),
     {0x11, 0x22}},
    {"D A then nothing: NAK",
     {kSynEcho, {3, Text("DA")}},
     true,
     false,
     Concat({kAnswer, Text("SYNKNV"), kNak}),
     Text("DA "),
     {0x11, 0x22}},
    {"D A X: NAK",
     {kSynEcho, {3, Text("DAX")}},
     true,
     false,
     Concat({kAnswer, Text("SYNKNV"), kNak}),
     Text("DAX"),
     {0x11, 0x22}},
    {"no reply word: nothing sent",
     {kSynEcho, {3, {}}},
     true,
     false,
     Concat({kAnswer, Text("SYNKNV")}),
     Text("   "),
     {0x11, 0x22}},
    {"one value byte: the old second byte is echoed",
     {kSynEcho, kDat, {1, {0x34}}, {2, kAck}, {3, kAck}},
     true,
     true,
     Concat({kAnswer, Text("SYNKNV"), kAck, {0x34, 0x22}, Text("END")}),
     {wire::kAck, ' ', ' '},
     {0x34, 0x22}},
    {"NAK after the echo: fails before END",
     {kSynEcho, kDat, {1, {0x34, 0x12}}, {2, kNak}},
     true,
     false,
     Concat({kAnswer, Text("SYNKNV"), kAck, {0x34, 0x12}}),
     {wire::kNak, 'A', 'T'},
     {0x34, 0x12}},
    {"no ACK to END",
     {kSynEcho, kDat, {1, {0x34, 0x12}}, {2, kAck}, {3, {}}},
     true,
     false,
     Concat({kAnswer, Text("SYNKNV"), kAck, {0x34, 0x12}, Text("END")}),
     Text("   "),
     {0x34, 0x12}},
};

class LinkPtyTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(LinkPtyTest, ConversationGoesByteForByte) {
  const ExchangeCase& c = GetParam();
  sim::Pty pty;
  ASSERT_TRUE(pty.Create());
  ScriptedPeer::Options options;
  options.script = c.device;
  options.beaconAfterScript = false;
  ScriptedPeer device(pty.master(), options);
  device.Start();
  CSerialPort port;
  port.SetExplicitPorts({pty.path()});

  ReplyBuffer reply = {'x', 'x', 'x'};
  ValueBuffer value = {0x11, 0x22};
  EXPECT_EQ(BeginExchange(port, 1, 100, reply), c.begins);
  if (c.begins) {
    EXPECT_EQ(QueryValue(port, "KNV", kTimeouts, reply, value), c.queries);
  }
  port.Close();

  EXPECT_EQ(device.Stop(), c.hostSent);
  EXPECT_EQ(Bytes(std::begin(reply), std::end(reply)), c.reply);
  EXPECT_EQ(Bytes(std::begin(value), std::end(value)), c.value);
}

std::string CaseName(const ::testing::TestParamInfo<ExchangeCase>& param) {
  std::string name;
  for (const char ch : std::string(param.param.name)) {
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Exchanges, LinkPtyTest, ::testing::ValuesIn(kCases), CaseName);

// Records every byte in each direction, and the opens and closes.
class ByteRecorder : public ByteTrace {
 public:
  void OnBytes(Direction direction, const std::uint8_t* bytes, std::size_t count,
               std::uint32_t) override {
    Bytes& into = direction == Direction::Sent ? sent : received;
    into.insert(into.end(), bytes, bytes + count);
  }
  void OnOpen(const char*, std::uint32_t baud, int result, std::uint32_t) override {
    opens.push_back({baud, result});
  }
  void OnClose(std::uint32_t) override { ++closes; }

  Bytes sent, received;
  std::vector<std::pair<std::uint32_t, int>> opens;
  int closes = 0;
};

TEST(LinkTraceTest, TheTraceSeesEveryByteBothWays) {
  const ExchangeCase& full = kCases[0];
  sim::Pty pty;
  ASSERT_TRUE(pty.Create());
  ScriptedPeer::Options options;
  options.script = full.device;
  ScriptedPeer device(pty.master(), options);
  device.Start();
  ByteRecorder trace;
  CSerialPort port;
  port.SetExplicitPorts({pty.path()});
  port.SetTrace(&trace);

  ReplyBuffer reply = {};
  ValueBuffer value = {};
  ASSERT_TRUE(BeginExchange(port, 1, 100, reply));
  ASSERT_TRUE(QueryValue(port, "KNV", kTimeouts, reply, value));
  port.Close();

  EXPECT_EQ(trace.sent, device.Stop());
  EXPECT_EQ(trace.received, Concat({{wire::kBeacon}, Text("SYNDAT"), {0x34, 0x12}, kAck, kAck}));
  EXPECT_EQ(trace.opens, (std::vector<std::pair<std::uint32_t, int>>{
                             {wire::kSearchBaud, LinkOk}, {wire::kExchangeBaud, LinkOk}}));
  EXPECT_EQ(trace.closes, 2);
}

TEST(LinkTest, BytesAreComparesThreeBytes) {
  const std::uint8_t syn[] = {'S', 'Y', 'N', 'X'};
  EXPECT_TRUE(BytesAre(syn, "SYN"));
  EXPECT_FALSE(BytesAre(syn, "SYM"));
  EXPECT_FALSE(BytesAre(syn, "SY"));
}

}  // namespace
}  // namespace orvan
