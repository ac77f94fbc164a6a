// The remote serial backend: a port served by a port server over RFC 2217, reached through one
// TCP connection per open (or per claim), with the same read and write time-outs as a local
// port, measured here at the tool.
#include "serial/remote_serial.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "remote_link.h"
#include "serial/rfc2217_codec.h"
#include "serial/timed_read.h"

namespace orvan {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long an open may take: the connection, then the server's agreement to port control and its
// answer to the first setting. A server that never answers ends the open at these bounds.
constexpr std::uint32_t kConnectMs = 3000;
constexpr std::uint32_t kAgreementMs = 2000;
// How long a close waits for the written bytes to reach the device (as a local port's close).
constexpr std::uint32_t kDrainMs = 2000;
// How long a search listens beyond its window for the device's beacon: a port server may hold a
// steady stream back (ser2net's chardelay: bursts up to about 135 ms apart, measured).
constexpr std::uint32_t kStreamHoldBackMs = 250;

std::int64_t MsSince(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

// The connection as TimedRead waits on it: the data it holds already, then whatever a pump of
// the socket brings.
class Line final : public TimedLine {
 public:
  explicit Line(RemoteLink& link) : link_(link) {}
  std::size_t TakeHeld(std::uint8_t* buffer, std::size_t count) override {
    return link_.TakeData(buffer, count);
  }
  LineWait WaitReadable(std::uint32_t ms) override {
    if (link_.Pump(ms)) {
      return LineWait::Readable;
    }
    return link_.Lost() ? LineWait::Gone : LineWait::Quiet;
  }
  std::size_t Take(std::uint8_t* buffer, std::size_t count) override {
    return link_.TakeData(buffer, count);
  }
  bool Gone() const override { return link_.Lost(); }
  std::int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
  }
  void SleepMs(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

 private:
  RemoteLink& link_;
};

PortError Failure(PortError::Kind kind, std::string detail) {
  PortError error;
  error.kind = kind;
  error.detail = std::move(detail);
  return error;
}

// The port a claim keeps: its connection, open for as long as the claim lives.
class RemotePortClaim final : public PortClaim {
 public:
  RemotePortClaim(std::shared_ptr<RemoteLink> link, std::string address)
      : link_(std::move(link)), address_(std::move(address)) {}

  const std::shared_ptr<RemoteLink>& Link() const { return link_; }
  bool Keeps(const std::string& address) const { return address == address_; }

 private:
  std::shared_ptr<RemoteLink> link_;
  std::string address_;
};

class RemoteSerialSystemImpl;

PortError RateRefusedError(const RemoteLink::RateRefusal& refusal) {
  return Failure(PortError::Kind::NotSerialPort,
                 "the port server set " + std::to_string(refusal.set) + " baud when " +
                     std::to_string(refusal.asked) + " baud was asked");
}

class RemoteSerialHandle final : public SerialHandle {
 public:
  RemoteSerialHandle(std::shared_ptr<RemoteLink> link, std::string address,
                     RemoteSerialSystemImpl& system, bool heldByClaim)
      : link_(std::move(link)),
        address_(std::move(address)),
        system_(system),
        heldByClaim_(heldByClaim) {}
  ~RemoteSerialHandle() override { Close(); }
  RemoteSerialHandle(const RemoteSerialHandle&) = delete;
  RemoteSerialHandle& operator=(const RemoteSerialHandle&) = delete;

  bool Configure(const LineSettings& settings) override;

  bool SetTimeouts(const CommTimeouts& timeouts) override {
    timeouts_ = timeouts;
    return true;
  }

  // The server's buffers are its own; the connection's are the system's.
  bool SetQueueSizes(std::uint32_t, std::uint32_t) override { return true; }

  // PURGE-DATA clears the server's buffers; what already came over the connection is dropped
  // here. The abort flags have nothing to abort: reads and writes are synchronous.
  void Purge(unsigned flags) override {
    if (link_ == nullptr) {
      return;
    }
    const std::vector<std::uint8_t> request = rfc2217::PurgeRequest(flags);
    if ((flags & kPurgeRxClear) != 0) {
      link_->PurgeReceived(request, WriteTotalMs(0));
    } else if (!request.empty()) {
      link_->Send(request, WriteTotalMs(0));
    }
  }

  // The time-outs are TimedRead's; the connection only takes what it holds and pumps.
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
    if (link_ == nullptr) {
      return 0;
    }
    Line line(*link_);
    return TimedRead(timeouts_, line, buffer, count);
  }

  std::size_t Write(const std::uint8_t* buffer, std::size_t count) override {
    if (link_ == nullptr || link_->Lost() || count == 0) {
      return 0;
    }
    std::vector<std::uint8_t> escaped;
    escaped.reserve(count + count / 8);
    rfc2217::AppendData(escaped, buffer, count);
    const std::size_t sent = link_->SendData(escaped.data(), escaped.size(), WriteTotalMs(count));
    if (sent == escaped.size()) {
      return count;
    }
    // Count the data bytes that went whole. A doubled 0xFF cut in half must still be completed,
    // or the server would read the next byte as a command.
    std::size_t whole = 0;
    std::size_t position = 0;
    while (whole < count) {
      const std::size_t width = buffer[whole] == rfc2217::kIac ? 2 : 1;
      if (position + width > sent) {
        if (position < sent) {
          const std::uint8_t iac = rfc2217::kIac;
          link_->SendPart(&iac, 1, WriteTotalMs(1));
        }
        break;
      }
      position += width;
      ++whole;
    }
    return whole;
  }

  // Lets written output reach the device (bounded), as a local port's close does, and drops
  // unread input; the connection ends once neither this open nor a claim needs it.
  void Close() override {
    if (link_ == nullptr) {
      return;
    }
    link_->Drain(kDrainMs);
    link_->DropData();
    link_.reset();
  }

  std::unique_ptr<PortClaim> Claim() override {
    if (link_ == nullptr || heldByClaim_ || link_->Lost()) {
      return nullptr;
    }
    return std::make_unique<RemotePortClaim>(link_, address_);
  }

  bool HeldByClaim() const override { return heldByClaim_; }

  bool SettingsRefused(PortError* error) override {
    if (link_ == nullptr || !link_->RateRefused()) {
      return false;
    }
    *error = RateRefusedError(*link_->RateRefused());
    return true;
  }

  std::uint32_t RoundTripMs() const override { return link_ == nullptr ? 0 : link_->RoundTripMs(); }
  std::uint32_t StreamHoldBackMs() const override { return kStreamHoldBackMs; }

 private:
  std::uint32_t WriteTotalMs(std::size_t count) const {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(
        std::uint64_t{timeouts_.writeTotalMultiplier} * count + timeouts_.writeTotalConstant,
        UINT32_MAX));
  }

  std::shared_ptr<RemoteLink> link_;
  std::string address_;
  RemoteSerialSystemImpl& system_;
  const bool heldByClaim_;
  CommTimeouts timeouts_ = kPortTimeouts;
};

bool SaysInUse(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find("in use") != std::string::npos || text.find("busy") != std::string::npos;
}

// Why an open ended with the server closing the connection: a port server that refuses a second
// client of a busy port says so in a line of text before it closes.
PortError ClosedDuringOpen(const RemoteLink& link) {
  const std::string text = link.DataText();
  if (SaysInUse(text)) {
    return Failure(PortError::Kind::Busy, "the port server said: " + text);
  }
  return Failure(PortError::Kind::Other,
                 text.empty() ? link.LostWhy() : link.LostWhy() + "; it said: " + text);
}

class RemoteSerialSystemImpl final : public SerialSystem {
 public:
  std::unique_ptr<SerialHandle> Open(const std::string& name, PortError* error) override {
    PortError failure;
    auto handle = OpenNew(name, &failure);
    if (handle == nullptr && error != nullptr) {
      *error = failure;
    }
    return handle;
  }

  std::unique_ptr<SerialHandle> OpenClaimed(const std::string& name, const PortClaim& claim,
                                            PortError* error) override {
    const auto* remoteClaim = dynamic_cast<const RemotePortClaim*>(&claim);
    if (remoteClaim == nullptr || !remoteClaim->Keeps(RemotePortKey(name))) {
      return Open(name, error);
    }
    if (remoteClaim->Link()->Lost()) {
      if (error != nullptr) {
        *error = Failure(PortError::Kind::DeviceGone, remoteClaim->Link()->LostWhy());
      }
      return nullptr;
    }
    return std::make_unique<RemoteSerialHandle>(remoteClaim->Link(), RemotePortKey(name), *this,
                                                true);
  }

  std::vector<std::string> ListPorts() override { return {}; }

  static RemotePortLook Look(const std::string& name) {
    std::string why;
    const auto address = ParseRemotePortName(name, &why);
    if (!address) {
      return RemotePortLook::Unknown;
    }
    PortError error;
    auto socket = ConnectTcp(address->host, address->port, kConnectMs, &error);
    if (socket == nullptr) {
      // NotFound: refused or no such host; a connection that timed out tells nothing.
      return error.kind == PortError::Kind::NotFound ? RemotePortLook::Gone
                                                     : RemotePortLook::Unknown;
    }
    RemoteLink link(std::move(socket));
    // No settings: the query of the baud rate, which changes nothing at the device.
    if (Agree(link, std::nullopt, &error)) {
      return link.BaudRateReplies() > 0 ? RemotePortLook::There : RemotePortLook::Unknown;
    }
    return link.Lost() && error.kind != PortError::Kind::Busy ? RemotePortLook::Gone
                                                              : RemotePortLook::Unknown;
  }

  // The line settings last applied to a port, as a driver keeps them between opens: a new
  // connection starts with the server's defaults and gets them again.
  void Remember(const std::string& address, const LineSettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_[address] = settings;
  }

 private:
  std::optional<LineSettings> Remembered(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = settings_.find(address);
    return found == settings_.end() ? std::nullopt : std::optional<LineSettings>(found->second);
  }

  std::unique_ptr<SerialHandle> OpenNew(const std::string& name, PortError* error) {
    std::string why;
    const auto address = ParseRemotePortName(name, &why);
    if (!address) {
      *error = Failure(PortError::Kind::NotSerialPort, why);
      return nullptr;
    }
    auto socket = ConnectTcp(address->host, address->port, kConnectMs, error);
    if (socket == nullptr) {
      return nullptr;
    }
    auto link = std::make_shared<RemoteLink>(std::move(socket));
    if (!Agree(*link, Remembered(RemotePortKey(name)), error)) {
      return nullptr;
    }
    return std::make_unique<RemoteSerialHandle>(link, RemotePortKey(name), *this, false);
  }

  // Asks for the options and waits (bounded) for the server to take on port control, then sends
  // the port's settings (or, with none kept, asks for the baud rate) and waits for the answer:
  // a server that refuses the client because the port is busy closes the connection before it.
  // Answers the tool does not need (modem control) are never waited for. The longer of the two
  // waits is the link's round trip, which every wait for the device's answers adds.
  static bool Agree(RemoteLink& link, const std::optional<LineSettings>& settings,
                    PortError* error) {
    const auto start = SteadyClock::now();
    const auto waitLeft = [&start]() -> std::int64_t { return kAgreementMs - MsSince(start); };
    link.Send(link.Session().Start(), kAgreementMs);
    while (!link.Session().ComPortAccepted() && !link.Session().ComPortRefused()) {
      if (link.Lost() || waitLeft() <= 0) {
        break;
      }
      link.Pump(static_cast<std::uint32_t>(waitLeft()));
    }
    link.NoteRoundTrip(static_cast<std::uint32_t>(MsSince(start)));
    if (link.Lost()) {
      *error = ClosedDuringOpen(link);
      return false;
    }
    if (!link.Session().ComPortAccepted()) {
      *error = Failure(PortError::Kind::NotSerialPort,
                       link.Session().ComPortRefused()
                           ? "the server refused RFC 2217 port control"
                           : "the server did not take on RFC 2217 port control within " +
                                 std::to_string(kAgreementMs / 1000) + " s");
      return false;
    }
    const unsigned repliesBefore = link.BaudRateReplies();
    const auto asked = SteadyClock::now();
    link.SendLineSettings(settings.value_or(LineSettings{}), settings.has_value(), kAgreementMs);
    while (link.BaudRateReplies() == repliesBefore && !link.Lost() && waitLeft() > 0) {
      link.Pump(static_cast<std::uint32_t>(waitLeft()));
    }
    if (link.BaudRateReplies() != repliesBefore) {
      link.NoteRoundTrip(static_cast<std::uint32_t>(MsSince(asked)));
    }
    if (link.Lost()) {
      *error = ClosedDuringOpen(link);
      return false;
    }
    if (link.RateRefused()) {
      *error = RateRefusedError(*link.RateRefused());
      return false;
    }
    // A server that never confirms a baud rate still gets to carry the bytes.
    return true;
  }

  std::mutex mutex_;
  std::map<std::string, LineSettings> settings_;
};

// The server's answer is waited for (a round trip): a server that sets another rate than the one
// asked makes the port unusable, since the device would never understand a byte of it.
bool RemoteSerialHandle::Configure(const LineSettings& settings) {
  if (link_ == nullptr || link_->Lost()) {
    return false;
  }
  system_.Remember(address_, settings);
  const unsigned repliesBefore = link_->BaudRateReplies();
  if (!link_->SendLineSettings(settings, true, WriteTotalMs(0))) {
    return false;
  }
  const auto start = SteadyClock::now();
  while (link_->BaudRateReplies() == repliesBefore && !link_->Lost() &&
         MsSince(start) < kAgreementMs) {
    link_->Pump(static_cast<std::uint32_t>(kAgreementMs - MsSince(start)));
  }
  return !link_->RateRefused();
}

}  // namespace

RemotePortLook LookAtRemotePort(const std::string& name) {
  return RemoteSerialSystemImpl::Look(name);
}

SerialSystem& RemoteSerialSystem() {
  static RemoteSerialSystemImpl system;
  return system;
}

}  // namespace orvan
