#include "remote_link.h"

#include <algorithm>

namespace orvan {
namespace {

// How long data is dropped after a receive purge while the server's answer to it is awaited. The
// answer follows at once on the connection (ser2net's comes within milliseconds); a server that
// never answers only loses what comes in this time.
constexpr std::int64_t kPurgeAnswerMs = 500;
// The quiet that ends a Drain: no byte from the device for this long.
constexpr std::int64_t kQuietMs = 10;
// How long the end of a connection waits for the server to take the last bytes and end its side.
constexpr std::uint32_t kCloseMs = 500;
// How long an answer the Telnet protocol requires may wait for room in the socket.
constexpr std::uint32_t kAnswerSendMs = 1000;
constexpr std::size_t kReceiveChunk = 4096;
// The most of a refusing server's text that goes into a message.
constexpr std::size_t kServerTextLimit = 120;
// The most data held for the reader; more is dropped as it comes, as by a full receive queue.
// A device says a few bytes at a time, and nothing is read before port control is agreed, so
// only a server that floods the connection (before agreeing, or all along) meets the bound.
constexpr std::size_t kMaxHeldData = 64 * 1024;
// Unanswered SET-BAUDRATE requests remembered; a server that answers none forgets the oldest.
constexpr std::size_t kMaxRatesAsked = 64;

std::uint32_t RateOf(const std::vector<std::uint8_t>& value) {
  if (value.size() != 4) {
    return 0;
  }
  return (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
         (std::uint32_t{value[2]} << 8) | std::uint32_t{value[3]};
}

std::int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace

RemoteLink::RemoteLink(std::unique_ptr<TcpConnection> socket) : socket_(std::move(socket)) {}

RemoteLink::~RemoteLink() {
  if (!lost_) {
    socket_->Shutdown(kCloseMs);
  }
}

bool RemoteLink::Pump(std::uint32_t waitMs) {
  if (lost_) {
    return false;
  }
  std::uint8_t chunk[kReceiveChunk];
  const TcpConnection::Received received = socket_->Receive(chunk, sizeof chunk, waitMs);
  if (received.status == TcpConnection::Status::Closed) {
    lost_ = true;
    lostWhy_ = received.why.empty() ? "the server closed the connection" : received.why;
    return false;
  }
  if (received.status == TcpConnection::Status::TimedOut) {
    return false;
  }
  std::vector<std::uint8_t> data, answers;
  const std::uint64_t chunkStart = session_.DataDelivered();
  session_.Receive(chunk, received.count, data, answers);
  if (purgesAwaited_ > 0 && MsSince(purgeSent_) >= kPurgeAnswerMs) {
    purgesAwaited_ = 0;  // a server that does not answer purges: keep what comes from now on
  }
  // Data the server sent before it purged its buffer came before the purge: it goes too.
  std::size_t keepFrom = purgesAwaited_ > 0 ? data.size() : 0;
  for (const rfc2217::ComPortReply& reply : session_.TakeReplies()) {
    if (reply.command == rfc2217::kSetBaudRate) {
      ++baudRateReplies_;
      const std::uint32_t asked = ratesAsked_.empty() ? 0 : ratesAsked_.front();
      if (!ratesAsked_.empty()) {
        ratesAsked_.pop_front();
      }
      const std::uint32_t set = RateOf(reply.value);
      if (asked != 0 && set != 0 && set != asked && !rateRefused_) {
        rateRefused_ = RateRefusal{asked, set};
      }
    } else if (reply.command == rfc2217::kPurgeData && purgesAwaited_ > 0 &&
               --purgesAwaited_ == 0) {
      keepFrom = static_cast<std::size_t>(reply.dataBefore - chunkStart);
    }
  }
  const std::size_t room = kMaxHeldData - std::min(kMaxHeldData, data_.size());
  const std::size_t kept = std::min(room, data.size() - std::min(keepFrom, data.size()));
  const auto from = data.begin() + static_cast<std::ptrdiff_t>(keepFrom);
  data_.insert(data_.end(), from, from + static_cast<std::ptrdiff_t>(kept));
  if (!answers.empty()) {
    Send(answers, kAnswerSendMs);
  }
  return true;
}

// Waits (bounded) until the data sent so far has reached the device and what the device sent
// before it took them has come back, as a local port's close waits for its output to go out:
// a question to the server (the baud rate) comes back after the data sent before it, and then
// the line has to fall quiet. Otherwise the device's bytes from before (its beacon, which it
// sends until the answer reaches it) would still be on their way when the port is reopened and
// purged, and would meet the next conversation.
void RemoteLink::Drain(std::uint32_t waitMs) {
  if (lost_ || !unsentToDevice_) {
    return;
  }
  unsentToDevice_ = false;
  const auto start = SteadyClock::now();
  const auto left = [&start, waitMs]() {
    return static_cast<std::int64_t>(waitMs) - MsSince(start);
  };
  const unsigned before = baudRateReplies_;
  if (!SendLineSettings(LineSettings{}, false, waitMs)) {
    return;
  }
  while (baudRateReplies_ == before && !lost_ && left() > 0) {
    Pump(static_cast<std::uint32_t>(left()));
  }
  while (left() > 0 && Pump(static_cast<std::uint32_t>(std::min<std::int64_t>(kQuietMs, left())))) {
  }
}

void RemoteLink::PumpArrived() {
  // Bounded: a server that sends without pause must not keep the caller here.
  for (int round = 0; round < 16 && Pump(0); ++round) {
  }
}

bool RemoteLink::Send(const std::vector<std::uint8_t>& bytes, std::uint32_t waitMs) {
  return SendPart(bytes.data(), bytes.size(), waitMs) == bytes.size();
}

bool RemoteLink::SendLineSettings(const LineSettings& settings, bool set, std::uint32_t waitMs) {
  if (ratesAsked_.size() >= kMaxRatesAsked) {
    ratesAsked_.pop_front();
  }
  ratesAsked_.push_back(set ? settings.baudRate : 0);
  return Send(rfc2217::LineSettingsRequest(set ? settings : LineSettings{}, set), waitMs);
}

std::size_t RemoteLink::SendPart(const std::uint8_t* bytes, std::size_t count,
                                 std::uint32_t waitMs) {
  return lost_ ? 0 : socket_->Send(bytes, count, waitMs);
}

std::size_t RemoteLink::SendData(const std::uint8_t* bytes, std::size_t count,
                                 std::uint32_t waitMs) {
  unsentToDevice_ = true;
  return SendPart(bytes, count, waitMs);
}

std::size_t RemoteLink::TakeData(std::uint8_t* buffer, std::size_t count) {
  const std::size_t taken = std::min(count, data_.size());
  std::copy_n(data_.begin(), taken, buffer);
  data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(taken));
  return taken;
}

void RemoteLink::PurgeReceived(const std::vector<std::uint8_t>& request, std::uint32_t waitMs) {
  PumpArrived();
  DropData();
  if (Send(request, waitMs)) {
    ++purgesAwaited_;
    purgeSent_ = SteadyClock::now();
  }
}

std::string RemoteLink::DataText() const {
  std::string text;
  for (const std::uint8_t byte : data_) {
    if (text.size() >= kServerTextLimit) {
      break;
    }
    if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else if (!text.empty() && text.back() != ' ') {
      text += ' ';
    }
  }
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

}  // namespace orvan
