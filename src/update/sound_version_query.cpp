#include "update/sound_version_query.h"

#include <cstdint>
#include <string_view>

#include "serial/link.h"
#include "serial/protocol.h"

namespace orvan {

namespace {

// Time-outs of the sound version query (ms), in the order the exchange reaches them.
constexpr std::uint32_t kSynEchoMs = 200;
constexpr std::uint32_t kDatReplyMs = 1000;
constexpr std::uint32_t kValueMs = 200;
constexpr std::uint32_t kValueAckMs = 200;
constexpr std::uint32_t kEndAckMs = 200;

constexpr int kSearchTries = 1;
constexpr std::string_view kNoAnswer = "000";
constexpr std::string_view kWrongAnswer = "00";

}  // namespace

std::string QuerySoundVersion(CSerialPort& port) {
  ReplyBuffer reply = {};
  ValueBuffer value = {};

  // A failed search does not stop the query: lastPort may still name the device.
  if (!BeginExchange(port, kSearchTries, kSynEchoMs, reply, {.tryLastPortWithoutBeacon = true})) {
    port.Close();
    return std::string(kNoAnswer);
  }
  SendWord(port, wire::kSoundVersionQuery);
  // Unlike the version query, a missing "DAT" is not the end: the value wait comes all the same
  // (on the closed port it receives nothing).
  if (!port.ReadWithin(kDatReplyMs, reply, wire::kWordSize)) {
    port.Close();
  } else if (!BytesAre(reply, wire::kDat)) {
    port.WriteByte(wire::kNak);
    port.Close();
    return std::string(kWrongAnswer);
  } else {
    port.WriteByte(wire::kAck);
  }
  if (!port.ReadWithin(kValueMs, value, wire::kValueSize)) {
    port.Close();
    return std::string(kNoAnswer);
  }
  port.Write(value, wire::kValueSize);
  const std::string version = std::to_string(static_cast<unsigned>(value[0]));

  std::uint8_t answer = 0;
  if (!port.ReadByteWithin(kValueAckMs, answer) || answer != wire::kAck) {
    port.Close();
    return version;
  }
  if (!EndExchange(port, kEndAckMs, reply)) {
    port.Close();
  }
  return version;
}

}  // namespace orvan
