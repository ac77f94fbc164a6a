/*
 * Builds the Telnet byte sequences that carry serial data and port-control commands, and takes the
 * server's byte stream apart again. The request builders are stateless and only return or append
 * bytes, while ClientSession keeps the state of each option and of the parser between calls. Start
 * makes the opening offers; Receive then splits what arrives into plain data, negotiation answers
 * to send back, and port-control replies that wait until TakeReplies collects them. Nothing here
 * touches a socket, so the caller has to send what Start and Receive produce.
 */
#include "serial/rfc2217_codec.h"

#include <initializer_list>

namespace orvan::rfc2217 {
namespace {

// Appends bytes one by one (g++ 12 warns wrongly about inserting a short list into a vector).
void Put(std::vector<std::uint8_t>& out, std::initializer_list<std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    out.push_back(byte);
  }
}

// IAC SB COM-PORT-OPTION command value... IAC SE, the value escaped as data.
void AppendCommand(std::vector<std::uint8_t>& out, std::uint8_t command,
                   std::initializer_list<std::uint8_t> value) {
  Put(out, {kIac, kSb, kOptionComPort, command});
  for (const std::uint8_t byte : value) {
    AppendData(out, &byte, 1);
  }
  Put(out, {kIac, kSe});
}

// Options this side performs. Port control is listed here and not in ServerMayDo: the client
// offers it with WILL and the server takes it on with DO.
bool WeDo(std::uint8_t option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionComPort;
}

bool ServerMayDo(std::uint8_t option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead;
}

}  // namespace

// Doubles each 0xFF so that it is not read as the start of a command: 41 FF 42 goes out as 41 FF
// FF 42. The output can be twice `count`, and RemoteSerialHandle::Write counts on this exact
// widening when a send is cut short.
void AppendData(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(data[i]);
    if (data[i] == kIac) {
      out.push_back(kIac);
    }
  }
}

std::vector<std::uint8_t> LineSettingsRequest(const LineSettings& settings, bool withFormat) {
  std::vector<std::uint8_t> out;
  const std::uint32_t rate = settings.baudRate;
  // The rate goes most significant byte first: 115200 is 0x0001C200, sent as 00 01 C2 00.
  AppendCommand(out, kSetBaudRate,
                {static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
                 static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)});
  if (withFormat) {
    // Any parity other than odd or even is sent as none.
    std::uint8_t parity = kParityNone;
    if (settings.parity == LineSettings::Parity::Odd) {
      parity = kParityOdd;
    } else if (settings.parity == LineSettings::Parity::Even) {
      parity = kParityEven;
    }
    AppendCommand(out, kSetDataSize, {settings.dataBits});
    AppendCommand(out, kSetParity, {parity});
    AppendCommand(out, kSetStopSize, {settings.stopBits == 2 ? kStopBits2 : kStopBits1});
  }
  return out;
}

// Empty when neither clear flag is set; RemoteSerialHandle::Purge then sends nothing.
std::vector<std::uint8_t> PurgeRequest(unsigned purgeFlags) {
  const bool receive = (purgeFlags & kPurgeRxClear) != 0;
  const bool transmit = (purgeFlags & kPurgeTxClear) != 0;
  std::vector<std::uint8_t> out;
  if (receive || transmit) {
    AppendCommand(out, kPurgeData,
                  {receive && transmit ? kPurgeBoth
                   : receive           ? kPurgeReceive
                                       : kPurgeTransmit});
  }
  return out;
}

// Only options still in State::No are asked for, so a repeated call does not ask again. Marking
// them Asked lets Negotiate take the server's agreement as an answer and stay silent.
std::vector<std::uint8_t> ClientSession::Start() {
  std::vector<std::uint8_t> out;
  for (const std::uint8_t option : {kOptionBinary, kOptionSuppressGoAhead, kOptionComPort}) {
    if (local_[option] == State::No) {
      local_[option] = State::Asked;
      Put(out, {kIac, kWill, option});
    }
  }
  for (const std::uint8_t option : {kOptionBinary, kOptionSuppressGoAhead}) {
    if (remote_[option] == State::No) {
      remote_[option] = State::Asked;
      Put(out, {kIac, kDo, option});
    }
  }
  return out;
}

// Appends to `data` and `answers` without clearing them. The parser's position lives in members,
// so a sequence split between two calls, such as IAC at the end of one and WILL at the start of
// the next, is still read as one.
void ClientSession::Receive(const std::uint8_t* bytes, std::size_t count,
                            std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& answers) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[i];
    switch (parse_) {
      case Parse::Data:
        if (byte == kIac) {
          parse_ = Parse::Iac;
        } else {
          data.push_back(byte);
          ++dataDelivered_;
        }
        break;
      case Parse::Iac:
        parse_ = Parse::Data;
        if (byte == kIac) {
          data.push_back(kIac);
          ++dataDelivered_;
        } else if (byte >= kWill && byte <= kDont) {
          verb_ = byte;
          parse_ = Parse::Verb;
        } else if (byte == kSb) {
          sub_.clear();
          parse_ = Parse::Sub;
        }
        // Any other command (NOP, GA, DM, a stray SE, ...) carries nothing for a serial port.
        break;
      case Parse::Verb:
        Negotiate(verb_, byte, answers);
        parse_ = Parse::Data;
        break;
      case Parse::Sub:
        if (byte == kIac) {
          parse_ = Parse::SubIac;
        } else if (sub_.size() < kMaxSubnegotiation) {
          sub_.push_back(byte);
        }
        break;
      case Parse::SubIac:
        if (byte == kIac) {
          if (sub_.size() < kMaxSubnegotiation) {
            sub_.push_back(kIac);
          }
          parse_ = Parse::Sub;
        } else if (byte == kSe) {
          EndSubnegotiation();
          parse_ = Parse::Data;
        } else {
          // A subnegotiation cut short by another command: the command counts, the rest not.
          sub_.clear();
          parse_ = Parse::Iac;
          // Steps back so the loop reads this byte again, now as the command after IAC: a WILL
          // here starts a negotiation instead of being lost.
          --i;
        }
        break;
    }
  }
}

// Option negotiation as RFC 854 asks: agree to what we support, refuse the rest, and never
// answer a request that only confirms the state an option is in (no loops).
void ClientSession::Negotiate(std::uint8_t verb, std::uint8_t option,
                              std::vector<std::uint8_t>& answers) {
  switch (verb) {
    case kDo:
      if (!WeDo(option)) {
        // An unsupported option is refused each time it is requested, since no state is kept for
        // it.
        Put(answers, {kIac, kWont, option});
      } else if (local_[option] == State::No) {
        Put(answers, {kIac, kWill, option});
      }
      if (WeDo(option)) {
        local_[option] = State::Yes;
      }
      break;
    case kDont:
      // Only an option in use is acknowledged; in State::Asked the DONT is itself the answer to
      // our offer.
      if (local_[option] == State::Yes) {
        Put(answers, {kIac, kWont, option});
      }
      // Has to come before the state is reset below: a DONT counts as a refusal only if port
      // control was offered or agreed.
      if (option == kOptionComPort && local_[option] != State::No) {
        comPortRefused_ = true;
      }
      local_[option] = State::No;
      break;
    case kWill:
      if (!ServerMayDo(option)) {
        Put(answers, {kIac, kDont, option});
      } else if (remote_[option] == State::No) {
        Put(answers, {kIac, kDo, option});
      }
      if (ServerMayDo(option)) {
        remote_[option] = State::Yes;
      }
      break;
    case kWont:
      if (remote_[option] == State::Yes) {
        Put(answers, {kIac, kDont, option});
      }
      remote_[option] = State::No;
      break;
    default:
      break;
  }
}

// Keeps the server's replies to our commands; notifications of line and modem state, flow
// control and the signature say nothing the tool acts on.
void ClientSession::EndSubnegotiation() {
  // The size test guards both index reads. A server's reply carries the command's code plus
  // kServerOffset, so lower codes are not replies.
  if (sub_.size() < 2 || sub_[0] != kOptionComPort || sub_[1] < kServerOffset) {
    return;
  }
  const std::uint8_t command = static_cast<std::uint8_t>(sub_[1] - kServerOffset);
  switch (command) {
    case 0:  // the server's signature
    case kNotifyLineState:
    case kNotifyModemState:
    case kFlowControlSuspend:
    case kFlowControlResume:
      return;
    default:
      break;
  }
  // Each reply records how many data bytes came before it, which places it in the data stream. Its
  // value may be empty.
  replies_.push_back(
      {command, std::vector<std::uint8_t>(sub_.begin() + 2, sub_.end()), dataDelivered_});
}

// The swap leaves replies_ empty, so each reply is handed out once.
std::vector<ComPortReply> ClientSession::TakeReplies() {
  std::vector<ComPortReply> taken;
  taken.swap(replies_);
  return taken;
}

}  // namespace orvan::rfc2217
