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

using test::Bytes;
using test::Concat;
using test::ScriptedPeer;
using test::Text;

// Runs BeginExchange and then QueryValue over a pseudo-terminal whose far end plays a fixed
// script, and checks the results, the bytes the device got and what is left in the two buffers. A
// script step waits for a number of bytes and then replies, so host and device advance in turn.
// The reply buffer goes from the first call to the second, so leftovers of an earlier reply can
// show in a later one. A second test runs the table's first case with a trace attached and
// compares the trace with what the device got and sent.
const Bytes kAnswer{0xFE, 0xFE, 0xFE};
const Bytes kAck{wire::kAck};
const Bytes kNak{wire::kNak};
constexpr ValueQueryTimeouts kTimeouts{100, 100, 100};

// A case that begins must also set `queries`: an empty optional equals neither true nor false, so
// the comparison with QueryValue's result would fail.
struct ExchangeCase {
  const char* name;
  std::vector<ScriptedPeer::Step> device;  // after the beacon answer
  bool begins;                             // BeginExchange's result
  std::optional<bool> queries;  // QueryValue's result (not run when BeginExchange failed)
  Bytes hostSent;               // everything the device received
  Bytes reply;                  // the reply buffer afterwards
  Bytes value;                  // the value buffer afterwards
};

// A step names only how many bytes to wait for; which bytes the host wrote is checked afterwards
// through `hostSent`.
const ScriptedPeer::Step kSynEcho{.receive = 3, .reply = Text("SYN")};
const ScriptedPeer::Step kDat{.receive = 3, .reply = Text("DAT")};

// The expected replies show when the buffer is blanked. QueryValue fills it with spaces before the
// reply word ("DA" gives "DA ") and before the ACK to "END", but not before the ACK to the echoed
// value: a NAK there lands on "DAT" and leaves NAK, 'A', 'T'. BeginExchange does not blank it, so
// "xxx" survives a missing echo. A wrong or partial reply word is answered with NAK, a missing one
// with nothing.
const ExchangeCase kCases[] = {
    {.name = "full KNV query",
     .device = {kSynEcho,
                kDat,
                {.receive = 1, .reply = {0x34, 0x12}},
                {.receive = 2, .reply = kAck},
                {.receive = 3, .reply = kAck}},
     .begins = true,
     .queries = true,
     .hostSent = Concat({kAnswer, Text("SYNKNV"), kAck, {0x34, 0x12}, Text("END")}),
     .reply = {wire::kAck, ' ', ' '},
     .value = {0x34, 0x12}},
    {.name = "echo S Y M: fails without NAK",
     .device = {{.receive = 3, .reply = Text("SYM")}},
     .begins = false,
     .queries = std::nullopt,
     .hostSent = Concat({kAnswer, Text("SYN")}),
     .reply = Text("SYM"),
     .value = {0x11, 0x22}},
    {.name = "no echo at the exchange rate",
     .device = {{.receive = 3, .reply = {}}},
     .begins = false,
     .queries = std::nullopt,
     .hostSent = Concat({kAnswer, Text("SYN")}),
     .reply = Text("xxx"),
     .value = {0x11, 0x22}},
    {.name = "D A then nothing: NAK",
     .device = {kSynEcho, {.receive = 3, .reply = Text("DA")}},
     .begins = true,
     .queries = false,
     .hostSent = Concat({kAnswer, Text("SYNKNV"), kNak}),
     .reply = Text("DA "),
     .value = {0x11, 0x22}},
    {.name = "D A X: NAK",
     .device = {kSynEcho, {.receive = 3, .reply = Text("DAX")}},
     .begins = true,
     .queries = false,
     .hostSent = Concat({kAnswer, Text("SYNKNV"), kNak}),
     .reply = Text("DAX"),
     .value = {0x11, 0x22}},
    {.name = "no reply word: nothing sent",
     .device = {kSynEcho, {.receive = 3, .reply = {}}},
     .begins = true,
     .queries = false,
     .hostSent = Concat({kAnswer, Text("SYNKNV")}),
     .reply = Text("   "),
     .value = {0x11, 0x22}},
    {.name = "one value byte: the old second byte is echoed",
     .device = {kSynEcho,
                kDat,
                {.receive = 1, .reply = {0x34}},
                {.receive = 2, .reply = kAck},
                {.receive = 3, .reply = kAck}},
     .begins = true,
     .queries = true,
     .hostSent = Concat({kAnswer, Text("SYNKNV"), kAck, {0x34, 0x22}, Text("END")}),
     .reply = {wire::kAck, ' ', ' '},
     .value = {0x34, 0x22}},
    {.name = "NAK after the echo: fails before END",
     .device =
         {kSynEcho, kDat, {.receive = 1, .reply = {0x34, 0x12}}, {.receive = 2, .reply = kNak}},
     .begins = true,
     .queries = false,
     .hostSent = Concat({kAnswer, Text("SYNKNV"), kAck, {0x34, 0x12}}),
     .reply = {wire::kNak, 'A', 'T'},
     .value = {0x34, 0x12}},
    {.name = "no ACK to END",
     .device = {kSynEcho,
                kDat,
                {.receive = 1, .reply = {0x34, 0x12}},
                {.receive = 2, .reply = kAck},
                {.receive = 3, .reply = {}}},
     .begins = true,
     .queries = false,
     .hostSent = Concat({kAnswer, Text("SYNKNV"), kAck, {0x34, 0x12}, Text("END")}),
     .reply = Text("   "),
     .value = {0x34, 0x12}},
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

  // Both buffers start with marks that tell bytes read from bytes never touched: a device that
  // sends only 0x34 leaves the value at 0x34, 0x22.
  ReplyBuffer reply = {'x', 'x', 'x'};
  ValueBuffer value = {0x11, 0x22};
  EXPECT_EQ(BeginExchange(port, 1, 100, reply), c.begins);
  // QueryValue talks over the port that BeginExchange left open, so it has no link to use when
  // that call failed.
  if (c.begins) {
    EXPECT_EQ(QueryValue(port, "KNV", kTimeouts, reply, value), c.queries);
  }
  port.Close();

  EXPECT_EQ(device.Stop(), c.hostSent);
  EXPECT_EQ(Bytes(std::begin(reply), std::end(reply)), c.reply);
  EXPECT_EQ(Bytes(std::begin(value), std::end(value)), c.value);
}

// GoogleTest takes only letters, digits and underscores in a test's name, and no name twice. "echo
// S Y M: fails" becomes "echo_S_Y_M__fails", so two cases must differ in more than their
// punctuation.
std::string CaseName(const ::testing::TestParamInfo<ExchangeCase>& param) {
  std::string name;
  for (const char ch : std::string(param.param.name)) {
    // The cast matters where char is signed: std::isalnum is undefined for a negative value other
    // than EOF.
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
    // Appending makes the result independent of how the bytes were split over calls; only their
    // order within one direction is kept.
    Bytes& into = direction == Direction::Sent ? sent : received;
    into.insert(into.end(), bytes, bytes + count);
  }
  void OnOpen(const char*, std::uint32_t baud, LinkResult result, std::uint32_t) override {
    opens.push_back({baud, result});
  }
  void OnClose(std::uint32_t) override { ++closes; }

  Bytes sent, received;
  std::vector<std::pair<std::uint32_t, LinkResult>> opens;
  int closes = 0;
};

TEST(LinkTraceTest, TheTraceSeesEveryByteBothWays) {
  // Relies on the full query staying first in the table: a case that fails would stop at the
  // ASSERTs below, and the expected bytes are those of this conversation.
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
  // One beacon byte, the "SYN" echo, the reply word, the value, then one ACK for the echoed value
  // and one for "END".
  EXPECT_EQ(trace.received, Concat({{wire::kBeacon}, Text("SYNDAT"), {0x34, 0x12}, kAck, kAck}));
  EXPECT_EQ(trace.opens, (std::vector<std::pair<std::uint32_t, LinkResult>>{
                             {wire::kSearchBaud, LinkOk}, {wire::kExchangeBaud, LinkOk}}));
  // The search closes the port before it is reopened at the exchange rate; the second close is the
  // explicit one above, which must therefore come before this check.
  EXPECT_EQ(trace.closes, 2);
}

TEST(LinkTest, BytesAreComparesThreeBytes) {
  const std::uint8_t syn[] = {'S', 'Y', 'N', 'X'};
  EXPECT_TRUE(BytesAre(syn, "SYN"));
  EXPECT_FALSE(BytesAre(syn, "SYM"));
  // "SY" is three bytes long with its terminating zero, so a three-byte comparison stays inside it
  // and sets that zero against 'N'.
  EXPECT_FALSE(BytesAre(syn, "SY"));
}

}  // namespace
}  // namespace orvan
