// The byte conventions of every conversation with the device, written against CSerialPort:
// the opening (port search, reopening at the exchange rate, "SYN" and its echo), words sent
// one byte at a time, reply words answered with ACK or NAK, the two-byte value query, and the
// closing "END". Every conversation of the core opens with BeginExchange and closes with
// EndExchange; the words and bytes are in protocol.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "serial/protocol.h"
#include "serial/serial_port.h"

namespace orvan {

using ReplyBuffer = std::uint8_t[wire::kWordSize];
// Where a reply word is read to: a ReplyBuffer, or the first bytes of a larger buffer.
using ReplyWord = std::span<std::uint8_t, wire::kWordSize>;
using ValueBuffer = std::uint8_t[wire::kValueSize];

// What a reply is filled with before it is read, so that a short reply never matches a word.
inline constexpr std::uint8_t kReplyBlank = 0x20;

struct ValueQueryTimeouts {
  std::uint32_t reply;  // "DAT"
  std::uint32_t value;  // the two value bytes
  std::uint32_t ack;    // ACK after the echo and after "END"
};

// The steps of an opening, in order; the update phases move their progress bar at some.
enum class OpeningStep { Found, Opened, SynSent, SynEchoed };

// What tells the openings of the conversations apart.
struct OpeningOptions {
  // Open the port where the device was last found even when the search failed (the sound
  // version query: the device may just have missed the listening window).
  bool tryLastPortWithoutBeacon = false;
  // Fill of the reply before the echo is read; none: it keeps what an earlier read left there.
  std::optional<std::uint8_t> replyFill{};
  // Told each step once it is done.
  std::function<void(OpeningStep)> onStep{};
};

// Finds the device (`tries` listening windows per port; ports held by another program are
// waited out as port.InUseWait() says), reopens its port at the exchange rate, says "SYN" and
// expects the echo within echoTimeoutMs, then purges the port. False when the device was not
// found or did not echo; the port is then left as it is.
bool BeginExchange(CSerialPort& port, int tries, std::uint32_t echoTimeoutMs, ReplyWord reply,
                   const OpeningOptions& options = {});
void SendWord(CSerialPort& port, std::string_view word);
// Reads three bytes within timeoutMs (after filling the reply with `fill`, if given) and tells
// whether they spell `expected`. Answers nothing.
bool ReadWord(CSerialPort& port, std::string_view expected, std::uint32_t timeoutMs,
              ReplyWord reply, std::optional<std::uint8_t> fill);
// Reads a reply word and answers it: ACK when it is `expected`, NAK when it is another, nothing
// when no byte came.
bool ExpectWord(CSerialPort& port, std::string_view expected, std::uint32_t timeoutMs,
                ReplyWord reply);
// The value query after the opening: command, "DAT", the value echoed back, ACK, "END".
bool QueryValue(CSerialPort& port, std::string_view command, const ValueQueryTimeouts& timeouts,
                ReplyWord reply, ValueBuffer& value);
// Says "END" and expects ACK within timeoutMs.
bool EndExchange(CSerialPort& port, std::uint32_t timeoutMs, ReplyWord reply);

// True when the first three bytes of buffer spell word.
bool BytesAre(const std::uint8_t* buffer, std::string_view word);

// The checksum that follows every block: the XOR of its bytes.
std::uint8_t BlockChecksum(const std::uint8_t* block, std::size_t size);

}  // namespace orvan
