// One connection to a port server for the remote serial backend: the socket, its Telnet state
// and the data bytes received but not read yet. A claim and the handles opened under it share
// one; the last to let go ends the connection.
//
// Threading: one thread at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/rfc2217_codec.h"
#include "tcp_connection.h"

namespace orvan {

class RemoteLink {
 public:
  explicit RemoteLink(std::unique_ptr<TcpConnection> socket);
  ~RemoteLink();  // ends the connection after what was sent (bounded)
  RemoteLink(const RemoteLink&) = delete;
  RemoteLink& operator=(const RemoteLink&) = delete;

  bool Lost() const { return lost_; }
  const std::string& LostWhy() const { return lostWhy_; }
  rfc2217::ClientSession& Session() { return session_; }
  unsigned BaudRateReplies() const { return baudRateReplies_; }
  // The time a question to the server took to be answered when the connection was opened.
  std::uint32_t RoundTripMs() const { return roundTripMs_; }
  void NoteRoundTrip(std::uint32_t ms) { roundTripMs_ = std::max(roundTripMs_, ms); }

  // Waits up to waitMs for bytes from the server and takes them in, answering what Telnet asks.
  // False when none came (the wait ended, or the connection is lost).
  bool Pump(std::uint32_t waitMs);
  // Takes in whatever has arrived already, without waiting.
  void PumpArrived();

  // Waits (bounded) until the data sent so far has reached the device and what the device sent
  // before it took them has come back, as a local port's close waits for its output to go out.
  void Drain(std::uint32_t waitMs);

  bool Send(const std::vector<std::uint8_t>& bytes, std::uint32_t waitMs);
  // SET-BAUDRATE of `settings` (with the data format when `set`; a query of the rate when not),
  // noted so that the server's reply can be held against the rate asked for.
  bool SendLineSettings(const LineSettings& settings, bool set, std::uint32_t waitMs);
  // The server answered a rate that was asked for with another one: the rates asked and set.
  struct RateRefusal {
    std::uint32_t asked = 0;
    std::uint32_t set = 0;
  };
  const std::optional<RateRefusal>& RateRefused() const { return rateRefused_; }
  std::size_t SendPart(const std::uint8_t* bytes, std::size_t count, std::uint32_t waitMs);
  // Data bytes for the device (escaped already): Drain then waits for them.
  std::size_t SendData(const std::uint8_t* bytes, std::size_t count, std::uint32_t waitMs);

  std::size_t TakeData(std::uint8_t* buffer, std::size_t count);
  void DropData() { data_.clear(); }
  // Drops what has come and sends `request` (a receive purge); the data the server sent before it
  // purged (still on the way) is dropped as it arrives.
  void PurgeReceived(const std::vector<std::uint8_t>& request, std::uint32_t waitMs);

  // What the server sent as data so far, in printable characters (for a refusal's message).
  std::string DataText() const;

 private:
  using SteadyClock = std::chrono::steady_clock;

  std::unique_ptr<TcpConnection> socket_;
  rfc2217::ClientSession session_;
  std::deque<std::uint8_t> data_;         // at most kMaxHeldData bytes: the rest is dropped
  std::deque<std::uint32_t> ratesAsked_;  // per SET-BAUDRATE not answered yet: its rate, 0 a query
  std::optional<RateRefusal> rateRefused_;
  unsigned baudRateReplies_ = 0;
  std::uint32_t roundTripMs_ = 0;
  bool unsentToDevice_ = false;  // data went out since the last Drain
  unsigned purgesAwaited_ = 0;   // receive purges whose answer has not come yet
  SteadyClock::time_point purgeSent_;
  bool lost_ = false;
  std::string lostWhy_;
};

}  // namespace orvan
