// CSerialPort: the tool's one serial port. Opens a port by name at a baud rate with fixed
// line settings and time-outs, reads and writes with millisecond deadlines, purges, closes,
// and finds the port on which the device sends its beacon (FindDevicePort).
//
// Threading: no lock inside; one thread at a time. RequestCancel() is the exception: any
// thread may call it to make the current and later waits end at once (used to stop the
// detection loop quickly). A hold (PortHold) may begin on one thread and end on another, as
// long as the threads take turns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/byte_trace.h"
#include "serial/clock.h"
#include "serial/link_result.h"
#include "serial/serial_backend.h"

namespace orvan {

inline constexpr std::uint32_t kQueueSize = 4096;

// A port that a search could not open, and why.
struct PortRefusal {
  std::string name;
  PortError error;
  bool beaconHeard = false;  // the device's beacon came there before the port was given up
};

// What the last FindDevicePort met: the ports it tried and the ones it could not open.
struct SearchRecord {
  bool found = false;
  std::vector<std::string> tried;    // each port once, in the order first tried
  std::vector<PortRefusal> refused;  // the ports whose latest open was refused, and why

  // The device was not found and every port tried was in use by another program, or its
  // beacon came on a port that another program has open too: if the device is there, it is
  // behind a port someone else holds.
  bool OnlyPortsInUse() const;
  std::vector<std::string> PortsInUse() const;
};

class CSerialPort {
 public:
  explicit CSerialPort(SerialSystem& system = DefaultSerialSystem(), Clock& clock = SystemClock());
  virtual ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  LinkResult Open(const std::string& name, std::uint32_t baudRate);
  void Close();
  void PurgeAll();
  LinkResult ReadByteOnce(std::uint8_t& byte);
  LinkResult ReadOnce(std::uint8_t* buffer, std::size_t count);
  // Wait up to timeoutMs for what the device sends, plus a remote port's round trip.
  bool ReadByteWithin(std::uint32_t timeoutMs, std::uint8_t& byte);
  bool ReadWithin(std::uint32_t timeoutMs, std::uint8_t* buffer, std::size_t count);
  LinkResult WriteByte(std::uint8_t byte);
  // The count written, or LinkWriteFailed or LinkNoPort as a number.
  int Write(const std::uint8_t* buffer, std::size_t count);
  LinkResult FindDevicePort(std::uint8_t beacon, std::uint32_t baudRate, int tries);
  // How long one listening window for the beacon lasts on the open port: the device's window,
  // and on a remote port also what its server may hold the beacon back.
  std::uint32_t ListenWindowMs() const;

  bool IsOpen() const { return handle != nullptr; }
  const std::vector<std::string>& PortNames() const { return portNames; }
  const std::string& LastPort() const { return lastPort; }
  const LineSettings& AppliedLineSettings() const { return lineSettings; }
  // Why the last failed open failed (for messages such as a missing dialout group).
  const PortError& LastOpenError() const { return lastOpenError_; }

  // The bytes received so far, and the last of them: a caller that notes the count before a
  // step tells afterwards whether the device said anything, and whether its last word was NAK.
  std::uint64_t ReceivedCount() const { return receivedCount_; }
  std::uint8_t LastReceived() const { return lastReceived_; }

  // What the last FindDevicePort met on the ports it tried.
  const SearchRecord& LastSearch() const { return lastSearch_; }

  // Before the first byte on a port opened without a search (the search asks itself): true
  // when another program has the open port open too (or keeps it by a lock file); the port is
  // then closed, and LastOpenError says so (Busy). False when the port is ours alone.
  bool ClosedAsInUseElsewhere();
  // Cheap, for the moment between the beacon and its answer: true when someone opened the open
  // port's device node since it was last found free (serial_backend.h).
  bool OpenedElsewhereSinceLook();

  // Holds nest; see PortHold. True while a hold keeps the device's port.
  void BeginHold();
  void EndHold();
  bool HoldsPort() const { return claim_ != nullptr; }
  const std::string& HeldPort() const { return claimedPort_; }

  // How long a search in a conversation's opening waits out ports that another program holds
  // (FindDevicePortWaiting in port_wait.h); 0, the default: it does not wait.
  void SetInUseWait(std::uint32_t ms) { inUseWaitMs_.store(ms); }
  std::uint32_t InUseWait() const { return inUseWaitMs_.load(); }
  // Told when such a search begins to wait: the port in use and who holds it (where known).
  // Set and cleared by the thread that uses the port.
  using InUseWaitNotice = std::function<void(const PortRefusal& refusal)>;
  void SetInUseWaitNotice(InUseWaitNotice notice) { inUseWaitNotice_ = std::move(notice); }
  const InUseWaitNotice& InUseWaitNoticeFn() const { return inUseWaitNotice_; }

  // Ports named by the user replace the system's list (empty: use the system's list).
  void SetExplicitPorts(std::vector<std::string> names) { explicitPorts_ = std::move(names); }
  void SetTrace(ByteTrace* trace) { trace_ = trace; }
  Clock& clock() { return clock_; }

  void RequestCancel() { cancelled_.store(true); }
  void ClearCancel() { cancelled_.store(false); }
  bool Cancelled() const { return cancelled_.load(); }

 private:
  // Fields of the port, as the rest of the tool knows them.
  std::unique_ptr<SerialHandle> handle;
  std::vector<std::string> portNames;  // rebuilt by every FindDevicePort; no length limit
  std::string lastPort;                // where the beacon last arrived
  CommTimeouts timeouts = kPortTimeouts;
  LineSettings lineSettings;

  SerialSystem& system_;
  Clock& clock_;
  std::vector<std::string> explicitPorts_;
  ByteTrace* trace_ = nullptr;
  PortError lastOpenError_;
  std::atomic<bool> cancelled_{false};
  std::atomic<std::uint32_t> inUseWaitMs_{0};
  InUseWaitNotice inUseWaitNotice_;
  SearchRecord lastSearch_;
  std::uint64_t receivedCount_ = 0;
  std::uint8_t lastReceived_ = 0;
  int holdDepth_ = 0;
  std::unique_ptr<PortClaim> claim_;  // while a hold keeps the device's port
  std::string claimedPort_;
  // The open port's own claim, from Open to Close, where the hold's claim does not keep it: it
  // keeps the port across the open's close and reopen and puts its line settings back at the end.
  std::unique_ptr<PortClaim> openClaim_;
  bool openUnderHoldClaim_ = false;  // the open port is a reopen under the hold's claim
  // The search just answered the beacon: the next Open is the conversation's reopen, which must
  // not wait for a look at other programs (the device waits for "SYN").
  bool beaconJustAnswered_ = false;

  std::unique_ptr<SerialHandle> OpenHandle(const std::string& name, PortError* error);
  bool TryPort(const std::string& name, std::uint32_t baudRate, std::uint8_t beacon, int tries);
  bool KeepForHold(const std::string& name);
  void NoteSearchedPort(const std::string& name);
  bool Listen(std::uint8_t beacon, int tries);
  void AnswerBeacon();
  std::uint32_t AnswerDeadline(std::uint32_t timeoutMs) const;
  void SleepOut(std::uint32_t start, std::uint32_t timeoutMs);
};

// Keeps the device's port for one activity (an update run, a detection cycle, a version query)
// across the closes and reopens between its conversations. From the search that finds the
// device until the outermost hold ends, every other program (and every other CSerialPort) that
// opens the port finds it in use and so never talks to the device in between; this port's own
// reopens go ahead. A search under a hold that finds the device on another port moves the hold
// there. Holds nest; the outermost one lets the port go (closing it if it is still open) and
// puts back the line settings the port had when the search found the device there.
class PortHold {
 public:
  explicit PortHold(CSerialPort& port) : port_(&port) { port_->BeginHold(); }
  ~PortHold() { End(); }
  PortHold(const PortHold&) = delete;
  PortHold& operator=(const PortHold&) = delete;

  // Ends the hold before the end of the scope; later calls do nothing.
  void End() {
    if (port_ != nullptr) {
      port_->EndHold();
      port_ = nullptr;
    }
  }

 private:
  CSerialPort* port_;
};

}  // namespace orvan
