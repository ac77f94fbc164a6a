/*
 * Carries the conversation with the device over a CSerialPort, word by word. BeginExchange finds
 * the port, reopens it at the exchange rate and waits for the echo of kSyn; QueryValue then
 * fetches a value and finishes through EndExchange. Nothing is stored here: the port and the
 * caller's reply buffer carry all state, so keeping the order of calls is up to the caller.
 */
#include "serial/link.h"

#include <algorithm>

#include "serial/port_wait.h"

namespace orvan {

// The buffer must hold kWordSize bytes. A word shorter than that never matches, and of a longer
// one only the first kWordSize letters count.
bool BytesAre(const std::uint8_t* buffer, std::string_view word) {
  for (std::size_t i = 0; i < wire::kWordSize; ++i) {
    if (i >= word.size() || buffer[i] != static_cast<std::uint8_t>(word[i])) {
      return false;
    }
  }
  return true;
}

// Folds the bytes with XOR: 0x12 and 0x34 give 0x26, in either order, and an empty block gives 0.
std::uint8_t BlockChecksum(const std::uint8_t* block, std::size_t size) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) {
    sum = static_cast<std::uint8_t>(sum ^ block[i]);
  }
  return sum;
}

namespace {

// The last search found the device's port in use by another program: it is not talked to.
bool InUseBySomeoneElse(const CSerialPort& port) {
  const std::vector<PortRefusal>& refused = port.LastSearch().refused;
  return std::any_of(refused.begin(), refused.end(), [&port](const PortRefusal& refusal) {
    return refusal.name == port.LastPort() && refusal.error.kind == PortError::Kind::Busy;
  });
}

}  // namespace

// False can leave the port open, as after a missing echo; closing it is left to the caller.
bool BeginExchange(CSerialPort& port, int tries, std::uint32_t echoTimeoutMs, ReplyWord reply,
                   const OpeningOptions& options) {
  const auto step = [&options](OpeningStep done) {
    if (options.onStep) {
      options.onStep(done);
    }
  };
  const bool found = FindDevicePortWaiting(port, wire::kBeacon, wire::kSearchBaud, tries) == LinkOk;
  if (found) {
    step(OpeningStep::Found);
  } else if (options.tryLastPortWithoutBeacon && !InUseBySomeoneElse(port)) {
    // A failed search can leave its last port open at the search rate; it must go before LastPort
    // is opened at the exchange rate.
    port.Close();
  } else {
    return false;
  }
  // Not checked: a failed open shows up as a missing echo.
  if (port.Open(port.LastPort(), wire::kExchangeBaud) == LinkOk && !found &&
      port.ClosedAsInUseElsewhere()) {
    return false;  // no search asked whether the port is ours alone: nothing is sent
  }
  step(OpeningStep::Opened);
  SendWord(port, wire::kSyn);
  step(OpeningStep::SynSent);
  if (!ReadWord(port, wire::kSyn, echoTimeoutMs, reply, options.replyFill)) {
    return false;
  }
  step(OpeningStep::SynEchoed);
  // Bytes that arrived behind the echo would otherwise be read as the start of the next reply.
  port.PurgeAll();
  return true;
}

void SendWord(CSerialPort& port, std::string_view word) {
  for (const char letter : word) {
    port.WriteByte(static_cast<std::uint8_t>(letter));
  }
}

bool ReadWord(CSerialPort& port, std::string_view expected, std::uint32_t timeoutMs,
              ReplyWord reply, std::optional<std::uint8_t> fill) {
  if (fill) {
    std::fill(reply.begin(), reply.end(), *fill);
  }
  return port.ReadWithin(timeoutMs, reply.data(), reply.size()) && BytesAre(reply.data(), expected);
}

// Silence gets no answer; a wrong word gets kNak and the expected one kAck.
bool ExpectWord(CSerialPort& port, std::string_view expected, std::uint32_t timeoutMs,
                ReplyWord reply) {
  std::fill(reply.begin(), reply.end(), kReplyBlank);
  if (!port.ReadWithin(timeoutMs, reply.data(), reply.size())) {
    return false;
  }
  if (!BytesAre(reply.data(), expected)) {
    port.WriteByte(wire::kNak);
    return false;
  }
  port.WriteByte(wire::kAck);
  return true;
}

// The order is command, kDat, value, value echoed, kAck, then kEnd and its kAck. The first step
// that fails stops the rest, and kEnd is then not sent.
bool QueryValue(CSerialPort& port, std::string_view command, const ValueQueryTimeouts& timeouts,
                ReplyWord reply, ValueBuffer& value) {
  SendWord(port, command);
  if (!ExpectWord(port, wire::kDat, timeouts.reply, reply)) {
    return false;
  }
  if (!port.ReadWithin(timeouts.value, value, wire::kValueSize)) {
    return false;
  }
  // Both bytes go back in one write, in the order received (a missing second byte echoes
  // whatever the buffer held).
  port.Write(value, wire::kValueSize);
  reply[0] = kReplyBlank;
  if (!port.ReadByteWithin(timeouts.ack, reply[0]) || reply[0] != wire::kAck) {
    return false;
  }
  return EndExchange(port, timeouts.ack, reply);
}

bool EndExchange(CSerialPort& port, std::uint32_t timeoutMs, ReplyWord reply) {
  std::fill(reply.begin(), reply.end(), kReplyBlank);
  SendWord(port, wire::kEnd);
  return port.ReadByteWithin(timeoutMs, reply[0]) && reply[0] == wire::kAck;
}

}  // namespace orvan
