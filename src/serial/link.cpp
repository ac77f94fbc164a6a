#include "serial/link.h"

#include <algorithm>

namespace orvan {
namespace {

constexpr std::uint8_t kSpace = 0x20;

void FillWithSpaces(ReplyBuffer& reply) {
  std::fill(std::begin(reply), std::end(reply), kSpace);
}

}  // namespace

bool BytesAre(const std::uint8_t* buffer, std::string_view word) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (i >= word.size() || buffer[i] != static_cast<std::uint8_t>(word[i])) {
      return false;
    }
  }
  return true;
}

bool BeginExchange(CSerialPort& port, int tries, std::uint32_t echoTimeoutMs, ReplyBuffer& reply) {
  if (port.FindDevicePort(wire::kBeacon, wire::kSearchBaud, tries) != LinkOk) {
    return false;
  }
  // Not checked: a failed open shows up as a missing echo.
  port.Open(port.LastPort(), wire::kExchangeBaud);
  SendWord(port, "SYN");
  // The reply buffer is not cleared first: a short echo leaves older bytes in it.
  if (!port.ReadWithin(echoTimeoutMs, reply, 3) || !BytesAre(reply, "SYN")) {
    return false;
  }
  port.PurgeAll();
  return true;
}

void SendWord(CSerialPort& port, std::string_view word) {
  for (const char letter : word) {
    port.WriteByte(static_cast<std::uint8_t>(letter));
  }
}

bool ExpectWord(CSerialPort& port, std::string_view expected, std::uint32_t timeoutMs,
                ReplyBuffer& reply) {
  // Spaces first, so that a reply of fewer than three bytes never matches.
  FillWithSpaces(reply);
  if (!port.ReadWithin(timeoutMs, reply, 3)) {
    return false;
  }
  if (!BytesAre(reply, expected)) {
    port.WriteByte(wire::kNak);
    return false;
  }
  port.WriteByte(wire::kAck);
  return true;
}

bool QueryValue(CSerialPort& port, std::string_view command, const ValueQueryTimeouts& timeouts,
                ReplyBuffer& reply, ValueBuffer& value) {
  SendWord(port, command);
  if (!ExpectWord(port, "DAT", timeouts.reply, reply)) {
    return false;
  }
  if (!port.ReadWithin(timeouts.value, value, 2)) {
    return false;
  }
  // Both bytes go back in one write, in the order received (a missing second byte echoes
  // whatever the buffer held).
  port.Write(value, 2);
  reply[0] = kSpace;
  if (!port.ReadByteWithin(timeouts.ack, reply[0]) || reply[0] != wire::kAck) {
    return false;
  }
  return EndExchange(port, timeouts.ack, reply);
}

bool EndExchange(CSerialPort& port, std::uint32_t timeoutMs, ReplyBuffer& reply) {
  FillWithSpaces(reply);
  SendWord(port, "END");
  return port.ReadByteWithin(timeoutMs, reply[0]) && reply[0] == wire::kAck;
}

}  // namespace orvan
