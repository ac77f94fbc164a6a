#include "serial/serial_port.h"

#include <algorithm>
#include <utility>

namespace orvan {
namespace {

// The purge of a freshly opened port clears what arrived before the open and aborts pending
// I/O, but keeps the transmit queue: the beacon answer is written just before the port is
// closed and reopened at the exchange rate, and a real port would already have sent it. On a
// pseudo-terminal, clearing output discards whatever the other side has not read yet, so the
// answer would be lost.
constexpr unsigned kOpenPurge = kPurgeRxAbort | kPurgeRxClear | kPurgeTxAbort;
constexpr unsigned kFullPurge = kPurgeRxAbort | kPurgeRxClear | kPurgeTxAbort | kPurgeTxClear;

// Longest single sleep while a closed port waits out a deadline, so a cancel is noticed.
constexpr std::uint32_t kSleepSliceMs = 50;

}  // namespace

CSerialPort::CSerialPort(SerialSystem& system, Clock& clock) : system_(system), clock_(clock) {}

CSerialPort::~CSerialPort() {
  Close();
}

LinkResult CSerialPort::Open(const std::string& name, std::uint32_t baudRate) {
  Close();
  const bool reopenForConversation = std::exchange(beaconJustAnswered_, false);
  if (Cancelled()) {
    return LinkNoPort;
  }
  PortError error;
  handle = OpenHandle(name, &error);
  LinkResult result = LinkOk;
  if (baudRate == 0) {
    // The port stays open and unconfigured, as callers of this tool have always seen it.
    result = LinkBadBaudRate;
  } else if (handle == nullptr) {
    result = LinkNoPort;
  } else if (!reopenForConversation && handle->InUseElsewhere(&error)) {
    // A port kept across conversations is looked at again before a search touches it: a program
    // that opened it meanwhile keeps it as it is (the open of a port we do not keep yet looked
    // before it took the port). The reopen right after the beacon's answer does not look: the
    // conversation has begun, and the device waits for "SYN".
    handle->Close();  // nothing was done on it: nothing is flushed
    handle.reset();
    result = LinkNoPort;
  } else {
    lineSettings = LineSettings{};
    lineSettings.baudRate = baudRate;
    // Claimed before it is configured, the port stays ours between the close and the reopen,
    // and gets back the settings found here when it is let go (at Close, or at the end of the
    // hold that keeps it). Without a claim the reopen is a plain open, as it always was.
    if (!handle->HeldByClaim()) {
      openClaim_ = handle->Claim();
    }
    handle->Configure(lineSettings);  // a refusal shows up later as silence...
    // ...but a port that takes other settings than the ones asked is of no use at all.
    const bool refused = handle->SettingsRefused(&error);
    handle->Close();
    handle.reset();
    // The driver keeps the line settings between opens; the second open must find them.
    if (!refused) {
      handle = OpenHandle(name, &error);
    }
    if (handle == nullptr) {
      openClaim_.reset();
      result = LinkNoPort;
    } else {
      handle->SetTimeouts(timeouts);
      handle->SetQueueSizes(kQueueSize, kQueueSize);
      handle->Purge(kOpenPurge);
    }
  }
  lastOpenError_ = handle == nullptr ? error : PortError{};
  if (trace_ != nullptr) {
    trace_->OnOpen(name.c_str(), baudRate, result, clock_.TickCount());
  }
  return result;
}

// The reopen within Open goes under that open's own claim; a port that a hold keeps is reopened
// under the hold's claim, so the reopen does not find it in use.
std::unique_ptr<SerialHandle> CSerialPort::OpenHandle(const std::string& name, PortError* error) {
  openUnderHoldClaim_ = false;
  if (openClaim_ != nullptr) {
    return system_.OpenClaimed(name, *openClaim_, error);
  }
  if (claim_ != nullptr && name == claimedPort_) {
    auto opened = system_.OpenClaimed(name, *claim_, error);
    openUnderHoldClaim_ = opened != nullptr && opened->HeldByClaim();
    return opened;
  }
  return system_.Open(name, error);
}

void CSerialPort::BeginHold() {
  ++holdDepth_;
}

void CSerialPort::EndHold() {
  if (holdDepth_ == 0 || --holdDepth_ > 0) {
    return;
  }
  // An open that relies on the claim must not outlive it: it would keep the port unguarded.
  if (handle != nullptr && openUnderHoldClaim_) {
    Close();
  }
  claim_.reset();
  claimedPort_.clear();
}

// Called with the port open on `name` once the device's beacon came there: under a hold, the
// port is kept from now on. False when it cannot be kept (the search then leaves the device
// alone, as if the port were in use).
bool CSerialPort::KeepForHold(const std::string& name) {
  if (holdDepth_ == 0 || openUnderHoldClaim_) {
    return true;
  }
  std::unique_ptr<PortClaim> claim =
      openClaim_ != nullptr ? std::move(openClaim_) : handle->Claim();
  if (claim == nullptr) {
    return false;
  }
  claim_ = std::move(claim);  // a claim on another port (the device moved) is let go
  claimedPort_ = name;
  openUnderHoldClaim_ = true;
  return true;
}

bool CSerialPort::ClosedAsInUseElsewhere() {
  PortError inUse;
  if (handle == nullptr || !handle->InUseElsewhere(&inUse)) {
    return false;
  }
  Close();
  lastOpenError_ = inUse;
  return true;
}

bool CSerialPort::OpenedElsewhereSinceLook() {
  return handle != nullptr && handle->OpenedElsewhereSinceLook();
}

void CSerialPort::Close() {
  if (handle == nullptr) {
    return;
  }
  // The backend drops unread input and lets written output go out before it lets go; then
  // the open's own claim (if any) puts the port's settings back.
  handle->Close();
  handle.reset();
  openClaim_.reset();
  openUnderHoldClaim_ = false;
  if (trace_ != nullptr) {
    trace_->OnClose(clock_.TickCount());
  }
}

void CSerialPort::PurgeAll() {
  if (handle != nullptr) {
    handle->Purge(kFullPurge);
  }
}

LinkResult CSerialPort::ReadByteOnce(std::uint8_t& byte) {
  if (handle == nullptr) {
    return LinkNoPort;
  }
  std::uint8_t received = 0;
  if (handle->Read(&received, 1) != 1) {
    return LinkNoData;
  }
  byte = received;
  ++receivedCount_;
  lastReceived_ = received;
  if (trace_ != nullptr) {
    trace_->OnBytes(ByteTrace::Direction::Received, &received, 1, clock_.TickCount());
  }
  return LinkOk;
}

LinkResult CSerialPort::ReadOnce(std::uint8_t* buffer, std::size_t count) {
  if (handle == nullptr) {
    return LinkNoPort;
  }
  // Bytes that do not arrive leave the caller's buffer as it was.
  const std::size_t received = handle->Read(buffer, count);
  if (received == 0) {
    return LinkNoData;
  }
  receivedCount_ += received;
  lastReceived_ = buffer[received - 1];
  if (trace_ != nullptr) {
    trace_->OnBytes(ByteTrace::Direction::Received, buffer, received, clock_.TickCount());
  }
  return LinkOk;
}

// A deadline for the device's answer is the device's own: on a remote port its answer comes a
// round trip later than the device gave it, so the wait here is that much longer.
std::uint32_t CSerialPort::AnswerDeadline(std::uint32_t timeoutMs) const {
  return handle == nullptr ? timeoutMs : timeoutMs + handle->RoundTripMs();
}

bool CSerialPort::ReadByteWithin(std::uint32_t deviceTimeoutMs, std::uint8_t& byte) {
  const std::uint32_t timeoutMs = AnswerDeadline(deviceTimeoutMs);
  const std::uint32_t start = clock_.TickCount();
  while (!Cancelled() && !DeadlinePassed(clock_, start, timeoutMs)) {
    if (handle == nullptr) {
      SleepOut(start, timeoutMs);
      return false;
    }
    // Each attempt blocks in the kernel for up to the port's read time-outs.
    if (ReadByteOnce(byte) == LinkOk) {
      return true;
    }
  }
  return false;
}

bool CSerialPort::ReadWithin(std::uint32_t deviceTimeoutMs, std::uint8_t* buffer,
                             std::size_t count) {
  const std::uint32_t timeoutMs = AnswerDeadline(deviceTimeoutMs);
  const std::uint32_t start = clock_.TickCount();
  while (!Cancelled() && !DeadlinePassed(clock_, start, timeoutMs)) {
    if (handle == nullptr || count == 0) {
      SleepOut(start, timeoutMs);  // nothing can arrive: no point asking again and again
      return false;
    }
    if (ReadOnce(buffer, count) == LinkOk) {
      return true;
    }
  }
  return false;
}

LinkResult CSerialPort::WriteByte(std::uint8_t byte) {
  if (handle == nullptr) {
    return LinkNoPort;
  }
  const std::size_t written = handle->Write(&byte, 1);
  if (trace_ != nullptr && written == 1) {
    trace_->OnBytes(ByteTrace::Direction::Sent, &byte, 1, clock_.TickCount());
  }
  return written == 1 ? LinkOk : LinkWriteFailed;
}

int CSerialPort::Write(const std::uint8_t* buffer, std::size_t count) {
  if (handle == nullptr) {
    return static_cast<int>(LinkNoPort);
  }
  const std::size_t written = handle->Write(buffer, count);
  if (written == 0) {
    return static_cast<int>(LinkWriteFailed);
  }
  if (trace_ != nullptr) {
    trace_->OnBytes(ByteTrace::Direction::Sent, buffer, written, clock_.TickCount());
  }
  return static_cast<int>(written);
}

// A read on a closed port can never succeed: sleep out what is left of the deadline rather
// than asking again and again.
void CSerialPort::SleepOut(std::uint32_t start, std::uint32_t timeoutMs) {
  while (!Cancelled()) {
    const std::uint32_t elapsed = clock_.TickCount() - start;
    if (elapsed >= timeoutMs) {
      return;
    }
    clock_.Sleep(std::min(timeoutMs - elapsed, kSleepSliceMs));
  }
}

}  // namespace orvan
