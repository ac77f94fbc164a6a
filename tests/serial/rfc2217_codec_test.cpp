// The Telnet/RFC 2217 stream of a remote port, without sockets: what the client sends, and what
// it makes of the server's bytes however the reads cut them.
#include "serial/rfc2217_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/remote_serial.h"

namespace orvan::rfc2217 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Everything one stream produced: `data` and `answers` grow over all the Receive calls of a Feed,
// while `replies` are fetched once at its end. A row can therefore compare whole results, whatever
// the piece size was.
struct Decoded {
  Bytes data, answers;
  std::vector<ComPortReply> replies;
};

// Feeds `stream` to a started session in pieces of `piece` bytes (0: all at once).
Decoded Feed(ClientSession& session, const Bytes& stream, std::size_t piece = 0) {
  Decoded out;
  // An empty stream makes the step 0 when all is sent at once, but the loop below then has nothing
  // to do and ends before the step matters.
  const std::size_t step = piece == 0 ? stream.size() : piece;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    // The last piece is cut to what is left: 7 bytes in pieces of 3 go in as 3, 3 and 1. The same
    // two output vectors are passed each time, and Receive adds to them.
    session.Receive(stream.data() + at, std::min(step, stream.size() - at), out.data, out.answers);
  }
  // Taken after the last piece, so a reply that was spread over several Receive calls is complete
  // by now.
  out.replies = session.TakeReplies();
  return out;
}

TEST(Rfc2217Codec, ClientAsksForBinarySuppressGoAheadAndComPortControl) {
  ClientSession session;
  // Five requests of three bytes. Binary (0) and suppress-go-ahead (3) are asked for in both
  // directions, WILL for our side and DO for the server's; com port control (44) is offered with
  // WILL alone, so the server's consent to it is a DO 44.
  EXPECT_EQ(session.Start(), (Bytes{kIac, kWill, 0, kIac, kWill, 3, kIac, kWill, 44,  //
                                    kIac, kDo, 0, kIac, kDo, 3}));
  EXPECT_TRUE(session.Start().empty()) << "asked twice";
}

TEST(Rfc2217Codec, DataBytesFFAreDoubledOnTheWayOut) {
  Bytes out;
  const Bytes data{0x01, 0xFF, 0xFF, 0x00, 0xFD};
  // Five bytes become seven: both 0xFF are doubled, since a single one would start a Telnet
  // command. 0xFD is also the code of DO, but it means that only after an IAC and so goes out
  // unchanged.
  AppendData(out, data.data(), data.size());
  EXPECT_EQ(out, (Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFD}));
}

TEST(Rfc2217Codec, SettingsAndPurgeRequests) {
  LineSettings settings;
  settings.baudRate = 115200;  // 0x0001C200
  // The rate travels as four bytes, high byte first. With `true` the data size, parity and stop
  // size requests follow it, one value byte each; with `false`, as below, the rate goes alone.
  EXPECT_EQ(LineSettingsRequest(settings, true),
            (Bytes{kIac, kSb, 44, 1, 0x00, 0x01, 0xC2, 0x00, kIac, kSe,  // SET-BAUDRATE
                   kIac, kSb, 44, 2, 8,    kIac, kSe,                    // SET-DATASIZE 8
                   kIac, kSb, 44, 3, 1,    kIac, kSe,                    // SET-PARITY NONE
                   kIac, kSb, 44, 4, 1,    kIac, kSe}));                 // SET-STOPSIZE 1
  settings.baudRate = 0;  // asks for the current rate
  EXPECT_EQ(LineSettingsRequest(settings, false), (Bytes{kIac, kSb, 44, 1, 0, 0, 0, 0, kIac, kSe}));
  settings.baudRate = 0x0000FFFF;  // a value byte 0xFF is doubled as data is
  EXPECT_EQ(LineSettingsRequest(settings, false),
            (Bytes{kIac, kSb, 44, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, kIac, kSe}));

  // The clear flags alone choose the request: receive gives 1, transmit 2, both 3. The abort flags
  // add nothing, so a purge made only of aborts yields no bytes at all rather than a request with
  // value 0.
  const struct {
    unsigned flags;
    Bytes request;
  } purges[] = {
      {kPurgeRxAbort | kPurgeRxClear, {kIac, kSb, 44, 12, 1, kIac, kSe}},
      {kPurgeTxClear, {kIac, kSb, 44, 12, 2, kIac, kSe}},
      {kPurgeRxClear | kPurgeTxClear | kPurgeTxAbort, {kIac, kSb, 44, 12, 3, kIac, kSe}},
      {kPurgeRxAbort | kPurgeTxAbort, {}},  // nothing to clear
  };
  for (const auto& purge : purges) {
    EXPECT_EQ(PurgeRequest(purge.flags), purge.request) << "flags " << purge.flags;
  }
}

// The server's stream, cut at every size: data (with doubled 0xFF) passes, options are agreed or
// refused once, replies are kept with their values and where they came among the data bytes, and
// notifications are dropped.
TEST(Rfc2217Codec, ServerStreamReadsTheSameHoweverTheReadsCutIt) {
  // Each row is one server stream and all that must come out of it. In the last row an unfinished
  // SET-BAUDRATE reply is dropped when IAC WILL 3 interrupts it: the option is answered with DO 3,
  // and the 0x09 behind it counts as data again.
  const struct {
    const char* what;
    // Decides what the same bytes mean. After Start, the server's DO 0 agrees to our WILL 0 and
    // needs no answer; without Start it is the server's own request and draws a WILL 0. Answering
    // an agreement could make the two sides answer each other without end.
    bool started;  // the client sent its requests (Start) first
    Bytes stream;
    Bytes data;
    Bytes answers;
    // Command, value with doubled 0xFF undone, and the number of data bytes delivered before the
    // reply. In the row with five replies, 0x55 arrives after the baud rate reply, so that one
    // carries 0 and the four later ones carry 1. Rows that expect no replies leave the field out.
    std::vector<ComPortReply> replies = {};
  } cases[] = {
      {"plain data and doubled 0xFF",
       true,
       {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0x06},
       {0xFD, 0xFF, 0xFF, 0x06},
       {}},
      {"the server agrees to what was asked: nothing to answer",
       true,
       {kIac, kDo, 0, kIac, kWill, 0, kIac, kDo, 3, kIac, kWill, 3, kIac, kDo, 44, kIac, kDo, 3,
        0x41},
       {0x41},
       {}},
      {"the server asks first: agreed once",
       false,
       {kIac, kDo, 0, kIac, kWill, 0, kIac, kWill, 3, kIac, kWill, 3, kIac, kDo, 44},
       {},
       {kIac, kWill, 0, kIac, kDo, 0, kIac, kDo, 3, kIac, kWill, 44}},
      {"unknown options are refused, ECHO among them; refusals of the refused are not answered",
       true,
       {kIac, kWill, 1, kIac, kDo, 24, kIac, kDont, 1, kIac, kWont, 5},
       {},
       {kIac, kDont, 1, kIac, kWont, 24}},
      {"an agreed option withdrawn is acknowledged, either way",
       false,
       {kIac, kWill, 0, kIac, kWont, 0, kIac, kDo, 0, kIac, kDont, 0},
       {},
       {kIac, kDo, 0, kIac, kDont, 0, kIac, kWill, 0, kIac, kWont, 0}},
      {"the server refuses what was asked: a refusal is not answered",
       true,
       {kIac, kWont, 0, kIac, kDont, 3, kIac, kWont, 3},
       {},
       {}},
      {"replies kept with their values; notifications and the signature dropped",
       true,
       {kIac, kSb, 44, 107, 0x30, kIac, kSe,                    // NOTIFY-MODEMSTATE
        kIac, kSb, 44, 101, 0,    0,    0x12, 0xC0, kIac, kSe,  // SET-BAUDRATE 4800
        kIac, kSb, 44, 106, 0x60, kIac, kSe,                    // NOTIFY-LINESTATE
        kIac, kSb, 44, 100, 'x',  kIac, kSe,                    // SIGNATURE
        0x55,                                                   // data between them
        kIac, kSb, 44, 112, 1,    kIac, kSe,                    // PURGE-DATA
        kIac, kSb, 44, 102, 8,    kIac, kSe,                    // SET-DATASIZE
        kIac, kSb, 44, 103, 1,    kIac, kSe,                    // SET-PARITY
        kIac, kSb, 44, 104, 1,    kIac, kSe},                   // SET-STOPSIZE
       {0x55},
       {},
       {{kSetBaudRate, {0, 0, 0x12, 0xC0}, 0},
        {kPurgeData, {1}, 1},
        {kSetDataSize, {8}, 1},
        {kSetParity, {1}, 1},
        {kSetStopSize, {1}, 1}}},
      {"0xFF inside a subnegotiation is doubled",
       true,
       {kIac, kSb, 44, 101, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, kIac, kSe, 0x07},
       {0x07},
       {},
       {{kSetBaudRate, {0, 0, 0xFF, 0xFF}}}},
      {"commands without meaning for a serial port are skipped",
       true,
       {0x01, kIac, 241 /* NOP */, 0x02, kIac, 249 /* GA */, 0x03},
       {0x01, 0x02, 0x03},
       {}},
      {"a subnegotiation cut short by a command: the command counts",
       false,
       {kIac, kSb, 44, 101, 0, kIac, kWill, 3, 0x09},
       {0x09},
       {kIac, kDo, 3}},
  };
  for (const auto& c : cases) {
    // Size 0 sends the stream whole; 1 cuts inside every command and every doubled 0xFF. In pieces
    // of 2, IAC DO 0 IAC WILL 0 arrives as IAC DO, 0 IAC, WILL 0, so the session has to remember a
    // half-read command between calls.
    for (std::size_t piece = 0; piece <= 3; ++piece) {
      SCOPED_TRACE(std::string(c.what) + ", in pieces of " + std::to_string(piece));
      // A fresh session for each size: one that had already agreed to an option would not answer
      // it again, and the next size would find fewer answers than the row expects.
      ClientSession session;
      if (c.started) {
        session.Start();
      }
      const Decoded out = Feed(session, c.stream, piece);
      EXPECT_EQ(out.data, c.data);
      EXPECT_EQ(out.answers, c.answers);
      // Must stop the test on a mismatch, because the loop below indexes out.replies by the length
      // of the expected list.
      ASSERT_EQ(out.replies.size(), c.replies.size());
      for (std::size_t i = 0; i < c.replies.size(); ++i) {
        EXPECT_EQ(out.replies[i].command, c.replies[i].command);
        EXPECT_EQ(out.replies[i].value, c.replies[i].value);
        EXPECT_EQ(out.replies[i].dataBefore, c.replies[i].dataBefore);
      }
    }
  }
}

TEST(Rfc2217Codec, ComPortControlAcceptedOrRefused) {
  ClientSession accepting;
  accepting.Start();
  // The server accepts com port control with DO 44, and binary in both directions: DO 0 for what
  // we send, WILL 0 for what it sends.
  Feed(accepting, {kIac, kDo, 44, kIac, kDo, 0, kIac, kWill, 0});
  EXPECT_TRUE(accepting.ComPortAccepted());
  EXPECT_TRUE(accepting.BinaryAgreed());

  ClientSession refusing;
  refusing.Start();
  // DONT 44 turns down the WILL 44 that Start sent. The session has to report this as a refusal,
  // not merely as a missing acceptance.
  const Decoded out = Feed(refusing, {kIac, kDont, 44});
  EXPECT_FALSE(refusing.ComPortAccepted());
  EXPECT_TRUE(refusing.ComPortRefused());
  EXPECT_TRUE(out.answers.empty()) << "a refusal of a request is not answered";
}

TEST(RemotePortName, HostsAndPortsAndWhatIsRefused) {
  // The expected parts are normalized: brackets around an IPv6 address are dropped, and a port
  // loses its leading zeros, 0040 becoming 40. The host keeps its upper and lower case here;
  // RemotePortKey below is what folds it. Ports 0 and 65536 are the refused values on either side
  // of the range.
  const struct {
    const char* name;
    const char* host;  // nullptr: refused
    const char* port;
  } cases[] = {
      {"rfc2217://127.0.0.1:3333", "127.0.0.1", "3333"},
      {"RFC2217://Bench-7.example:0040", "Bench-7.example", "40"},
      {"rfc2217://[::1]:2000", "::1", "2000"},
      {"rfc2217://[fe80::1%eth0]:2000", "fe80::1%eth0", "2000"},
      {"rfc2217://host", nullptr, nullptr},
      {"rfc2217://host:", nullptr, nullptr},
      {"rfc2217://:3333", nullptr, nullptr},
      {"rfc2217://host:0", nullptr, nullptr},
      {"rfc2217://host:65536", nullptr, nullptr},
      {"rfc2217://::1:3333", nullptr, nullptr},  // IPv6 needs brackets
      {"rfc2217://[::1]3333", nullptr, nullptr},
      {"rfc2217://ho st:1", nullptr, nullptr},
      {"rfc2217://host;rm -rf:1", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds for the refused rows too: the prefix alone, in upper or lower case, makes a name
    // remote, and whether its address is usable is left to ParseRemotePortName.
    EXPECT_TRUE(IsRemotePortName(c.name));
    std::string why;
    const auto address = ParseRemotePortName(c.name, &why);
    if (c.host == nullptr) {
      EXPECT_FALSE(address.has_value());
      // A refusal has to show the user the expected form, whichever part of the name was wrong.
      EXPECT_NE(why.find("rfc2217://HOST:PORT"), std::string::npos) << why;
    } else {
      ASSERT_TRUE(address.has_value()) << why;
      EXPECT_EQ(address->host, c.host);
      EXPECT_EQ(address->port, c.port);
    }
  }
  // One key per port, however the name is spelled: a port is taken once.
  EXPECT_EQ(RemotePortKey("RFC2217://Bench-7.example:0040"), "rfc2217://bench-7.example:40");
  // The key keeps the brackets that the parsed host loses, and lowers the hex digits as it does
  // the letters of a host name.
  EXPECT_EQ(RemotePortKey("rfc2217://[FE80::1]:2000"), "rfc2217://[fe80::1]:2000");
  // ParseRemotePortName refuses this name for want of a port, yet it still gets a key instead of
  // an empty string.
  EXPECT_EQ(RemotePortKey("rfc2217://host"), "rfc2217://host");
  EXPECT_FALSE(IsRemotePortName("/dev/ttyUSB0"));
  EXPECT_FALSE(IsRemotePortName("rfc2217:/x"));
}

}  // namespace
}  // namespace orvan::rfc2217
