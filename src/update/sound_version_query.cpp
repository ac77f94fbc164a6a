#include <cstdint>

#include "serial/link.h"
#include "update/sound_upload.h"

namespace orvan {

namespace {

// Time-outs of the sound version query (ms).
constexpr std::uint32_t kSynEchoMs = 200;
constexpr std::uint32_t kDatReplyMs = 1000;
constexpr std::uint32_t kValueMs = 200;
constexpr std::uint32_t kValueAckMs = 200;
constexpr std::uint32_t kEndAckMs = 200;

constexpr int kSearchTries = 1;
constexpr char kSoundVersionCommand[] = "RVV";
constexpr std::string_view kNoAnswer = "000";
constexpr std::string_view kWrongAnswer = "00";

}  // namespace

std::string QuerySoundVersion(ToolState& state) {
  CSerialPort& port = state.port;
  std::uint8_t reply[3] = {};
  std::uint8_t value[2] = {};

  // A failed search does not stop the query: lastPort may still name the device.
  if (port.FindDevicePort(wire::kBeacon, wire::kSearchBaud, kSearchTries) != LinkOk) {
    port.Close();
  }
  port.Open(port.LastPort(), wire::kExchangeBaud);
  SendWord(port, "SYN");
  if (!port.ReadWithin(kSynEchoMs, reply, sizeof reply) || !BytesAre(reply, "SYN")) {
    port.Close();
    return std::string(kNoAnswer);
  }
  port.PurgeAll();
  SendWord(port, kSoundVersionCommand);
  if (!port.ReadWithin(kDatReplyMs, reply, sizeof reply)) {
    port.Close();  // the value wait below then receives nothing
  } else if (!BytesAre(reply, "DAT")) {
    port.WriteByte(wire::kNak);
    port.Close();
    return std::string(kWrongAnswer);
  } else {
    port.WriteByte(wire::kAck);
  }
  if (!port.ReadWithin(kValueMs, value, sizeof value)) {
    port.Close();
    return std::string(kNoAnswer);
  }
  port.Write(value, sizeof value);
  const std::string version = std::to_string(static_cast<unsigned>(value[0]));

  std::uint8_t answer = 0;
  if (!port.ReadByteWithin(kValueAckMs, answer) || answer != wire::kAck) {
    port.Close();
    return version;
  }
  SendWord(port, "END");
  answer = 0;
  if (!port.ReadByteWithin(kEndAckMs, answer) || answer != wire::kAck) {
    port.Close();
  }
  return version;
}

}  // namespace orvan
