// The byte conventions of every conversation with the device: beacon search, "SYN" handshake,
// three-letter words sent one byte at a time, reply words answered with ACK or NAK, the
// two-byte value query, and "END".
#pragma once

#include <cstdint>
#include <string_view>

#include "serial/serial_port.h"

namespace orvan {

namespace wire {
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kBeacon = 0xFD;
inline constexpr std::uint8_t kBeaconAnswer = 0xFE;
inline constexpr int kBeaconAnswerCount = 3;
inline constexpr std::uint32_t kSearchBaud = 4800;
inline constexpr std::uint32_t kExchangeBaud = 115200;
inline constexpr std::uint32_t kListenWindowMs = 50;
inline constexpr std::uint32_t kSearchPauseMs = 100;
}  // namespace wire

using ReplyBuffer = std::uint8_t[3];
using ValueBuffer = std::uint8_t[2];

struct ValueQueryTimeouts {
  std::uint32_t reply;  // "DAT"
  std::uint32_t value;  // the two value bytes
  std::uint32_t ack;    // ACK after the echo and after "END"
};

bool BeginExchange(CSerialPort& port, int tries, std::uint32_t echoTimeoutMs, ReplyBuffer& reply);
void SendWord(CSerialPort& port, std::string_view word);
bool ExpectWord(CSerialPort& port, std::string_view expected, std::uint32_t timeoutMs,
                ReplyBuffer& reply);
bool QueryValue(CSerialPort& port, std::string_view command, const ValueQueryTimeouts& timeouts,
                ReplyBuffer& reply, ValueBuffer& value);
bool EndExchange(CSerialPort& port, std::uint32_t timeoutMs, ReplyBuffer& reply);

// True when the first three bytes of buffer spell word.
bool BytesAre(const std::uint8_t* buffer, std::string_view word);

}  // namespace orvan
