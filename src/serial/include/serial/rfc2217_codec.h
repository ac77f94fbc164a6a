// The Telnet stream of a remote serial port (RFC 2217, Com Port Control over Telnet), as pure
// functions and one state machine, free of sockets: what the client sends (its option requests,
// the port's settings, purges and escaped data) and what it makes of the server's bytes (data,
// the answers Telnet's option negotiation requires, and the server's replies to its settings).
//
// Both ways a data byte 0xFF travels doubled (IAC IAC); the decoder keeps its state between
// calls, so an IAC split across two reads is still read right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "serial/serial_backend.h"

namespace orvan::rfc2217 {

// Telnet commands (RFC 854) and the options the client negotiates.
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kOptionBinary = 0;
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;
inline constexpr std::uint8_t kOptionComPort = 44;

// Com Port Control commands, client to server; the server replies with the same number + 100.
inline constexpr std::uint8_t kSetBaudRate = 1;
inline constexpr std::uint8_t kSetDataSize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopSize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kNotifyLineState = 6;
inline constexpr std::uint8_t kNotifyModemState = 7;
inline constexpr std::uint8_t kFlowControlSuspend = 8;
inline constexpr std::uint8_t kFlowControlResume = 9;
inline constexpr std::uint8_t kPurgeData = 12;
inline constexpr std::uint8_t kServerOffset = 100;

// Values of SET-PARITY, SET-STOPSIZE and PURGE-DATA.
inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kParityOdd = 2;
inline constexpr std::uint8_t kParityEven = 3;
inline constexpr std::uint8_t kStopBits1 = 1;
inline constexpr std::uint8_t kStopBits2 = 2;
inline constexpr std::uint8_t kPurgeReceive = 1;   // what the server holds for the client
inline constexpr std::uint8_t kPurgeTransmit = 2;  // what the server holds for the device
inline constexpr std::uint8_t kPurgeBoth = 3;

// Appends `count` data bytes to `out`, each 0xFF doubled.
void AppendData(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t count);

// SET-BAUDRATE (0 asks the server for the current rate), then SET-DATASIZE, SET-PARITY and
// SET-STOPSIZE of `settings` when `withFormat`.
std::vector<std::uint8_t> LineSettingsRequest(const LineSettings& settings, bool withFormat);

// PURGE-DATA of what the PurgeFlags clear (nothing when they clear nothing).
std::vector<std::uint8_t> PurgeRequest(unsigned purgeFlags);

// A server's reply to one of the client's Com Port Control commands.
struct ComPortReply {
  std::uint8_t command = 0;  // the client's command it answers (kSetBaudRate, ...)
  std::vector<std::uint8_t> value;
  std::uint64_t dataBefore = 0;  // data bytes the session had delivered when the reply came
};

// The client's side of one connection's Telnet stream.
class ClientSession {
 public:
  // The client's opening requests: BINARY both ways, SUPPRESS-GO-AHEAD both ways, and
  // WILL COM-PORT-OPTION. Marks them asked, so the server's agreement is not answered again.
  std::vector<std::uint8_t> Start();

  // Takes bytes from the server: data bytes are appended to `data`, and what Telnet requires in
  // return (agreeing to or refusing the server's option requests) to `answers`, to be sent.
  void Receive(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data,
               std::vector<std::uint8_t>& answers);

  // The server agreed to Com Port Control (DO COM-PORT-OPTION) / refused it.
  bool ComPortAccepted() const { return local_[kOptionComPort] == State::Yes; }
  bool ComPortRefused() const { return comPortRefused_; }
  // Binary both ways: data bytes pass unchanged.
  bool BinaryAgreed() const {
    return local_[kOptionBinary] == State::Yes && remote_[kOptionBinary] == State::Yes;
  }

  // The replies received since the last call, in order; notifications are not kept.
  std::vector<ComPortReply> TakeReplies();

  // Data bytes delivered so far (what ComPortReply::dataBefore counts).
  std::uint64_t DataDelivered() const { return dataDelivered_; }

 private:
  enum class State : std::uint8_t { No, Asked, Yes };
  enum class Parse : std::uint8_t { Data, Iac, Verb, Sub, SubIac };

  void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& answers);
  void EndSubnegotiation();

  static constexpr std::size_t kMaxSubnegotiation = 64;  // longer ones are cut (never ours)

  State local_[256] = {};   // what this side does (WILL/WONT)
  State remote_[256] = {};  // what the server does (DO/DONT from us)
  bool comPortRefused_ = false;
  std::uint64_t dataDelivered_ = 0;
  Parse parse_ = Parse::Data;
  std::uint8_t verb_ = 0;
  std::vector<std::uint8_t> sub_;
  std::vector<ComPortReply> replies_;
};

}  // namespace orvan::rfc2217
