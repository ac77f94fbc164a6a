// The platform layer under CSerialPort: open a port by name, configure it, read and write
// with the Win32 time-out semantics the protocol code relies on, purge, close; list ports.
// One implementation per platform (posix_serial.cpp, win32_serial.cpp) and one for remote ports
// (remote_serial.h); tests may add others.
//
// Threading: a SerialHandle is used by one thread at a time. SerialSystem::Open and ListPorts
// may be called from any thread. A PortClaim may be let go on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvan {

// Win32 COMMTIMEOUTS, in milliseconds.
struct CommTimeouts {
  std::uint32_t readInterval = 0;
  std::uint32_t readTotalMultiplier = 0;
  std::uint32_t readTotalConstant = 0;
  std::uint32_t writeTotalMultiplier = 0;
  std::uint32_t writeTotalConstant = 0;
};

// Time-outs every open port gets: interval 50 ms, 10 ms per byte + 50 ms for reads and writes.
inline constexpr CommTimeouts kPortTimeouts{50, 10, 50, 10, 50};

// The line settings CSerialPort applies (the rest of the driver's settings are kept as read).
struct LineSettings {
  std::uint32_t baudRate = 0;
  std::uint8_t dataBits = 8;
  enum class Parity { None, Odd, Even } parity = Parity::None;
  std::uint8_t stopBits = 1;
};

// Purge selectors, as PurgeComm takes them.
enum PurgeFlags : unsigned {
  kPurgeTxAbort = 0x1,
  kPurgeRxAbort = 0x2,
  kPurgeTxClear = 0x4,
  kPurgeRxClear = 0x8,
};

// Why a port could not be opened, with the OS error kept for the message. Busy: another program
// holds the port (has it open, keeps it exclusive or locked, or is another copy of this tool).
struct PortError {
  enum class Kind { None, NotFound, Busy, PermissionDenied, DeviceGone, NotSerialPort, Other };
  Kind kind = Kind::None;
  int osError = 0;
  std::string detail;    // the OS's own words
  std::string heldBy{};  // Busy: the programs that hold the port, "minicom (pid 1204)", where known

  std::string Describe(const std::string& portName) const;  // plain words, with the remedy
};

// A port kept across the closes and reopens of one use: an open and its reopen, or one
// activity's conversations (see PortHold in serial_port.h). The claim keeps the port open and
// exclusive all along, so no other program (nor another CSerialPort of this one) gets it in
// between; opens through SerialSystem::OpenClaimed go ahead. Destroying the claim puts back the
// line settings the port had when the claim's open found it, then lets the port go.
class PortClaim {
 public:
  virtual ~PortClaim() = default;
};

class SerialHandle {
 public:
  virtual ~SerialHandle() = default;
  // Reads the current settings, sets baud rate and 8N1, applies them. False when the driver
  // refused; CSerialPort ignores it as the tool always has.
  virtual bool Configure(const LineSettings& settings) = 0;
  virtual bool SetTimeouts(const CommTimeouts& timeouts) = 0;
  virtual bool SetQueueSizes(std::uint32_t rx, std::uint32_t tx) = 0;
  virtual void Purge(unsigned flags) = 0;
  // One read of up to count bytes under the time-outs: returns once count bytes are there,
  // when the interval time-out passes after a byte, or when the total time-out passes.
  // Returns the number read (0: none). Never spins.
  virtual std::size_t Read(std::uint8_t* buffer, std::size_t count) = 0;
  // One write; returns the number of bytes written.
  virtual std::size_t Write(const std::uint8_t* buffer, std::size_t count) = 0;
  // Lets written output go out (bounded), drops unread input, releases the port.
  virtual void Close() = 0;
  // Makes this open's exclusive hold on the port outlast the handle: the claim keeps the port
  // until it is destroyed, whatever becomes of the handle, and then restores the line settings
  // this open found. Null when the hold cannot be kept. Systems that keep nothing exclusive
  // (test doubles) get a claim that holds nothing.
  virtual std::unique_ptr<PortClaim> Claim() { return std::make_unique<PortClaim>(); }
  // True when another program has the port open too, or keeps it by a live lock file: talking
  // on it would mix our bytes with that program's. *error (Busy) then names the programs.
  // Systems whose open is exclusive against every program (Win32) have nothing to find. May
  // take a while (a look at every process's open files); never call it inside a conversation.
  virtual bool InUseElsewhere(PortError* /*error*/) { return false; }
  // True when someone opened the port's device node since the open (or the last look) found
  // it free; false when nobody did or the system cannot tell. Cheap: fit for the moment
  // between the device's beacon and its answer, where no look may wait.
  virtual bool OpenedElsewhereSinceLook() { return false; }
  // After Configure: true when the port turned out unusable at those settings (a remote port
  // whose server set another baud rate than the one asked); *error (NotSerialPort) says why.
  virtual bool SettingsRefused(PortError* /*error*/) { return false; }
  // Opened by OpenClaimed under a claim on this very port: the claim already keeps it.
  virtual bool HeldByClaim() const { return false; }
  // How much later than on a port of its own an answer can come, because every byte crosses a
  // network both ways first (a remote port's round trip); 0 for a local port.
  virtual std::uint32_t RoundTripMs() const { return 0; }
  // How long the port's server may hold a steady stream from the device (its beacon) back
  // before it sends it on; 0 for a local port. ser2net with its chardelay on (its default) sends
  // the beacon on in bursts: its first byte came up to 135 ms after a new connection here.
  virtual std::uint32_t StreamHoldBackMs() const { return 0; }
};

class SerialSystem {
 public:
  virtual ~SerialSystem() = default;
  // Opens the named port exclusively for reading and writing; nullptr and *error on failure. A
  // port that another program keeps exclusive, or by a live lock file, is Busy and left as it
  // is.
  virtual std::unique_ptr<SerialHandle> Open(const std::string& name, PortError* error) = 0;
  // Opens a port that `claim` (made by a handle of this system) keeps: the open does not
  // compete with the claim, and the handle says so (HeldByClaim). Where the claim turns out to
  // keep another port, as Open.
  virtual std::unique_ptr<SerialHandle> OpenClaimed(const std::string& name,
                                                    const PortClaim& /*claim*/, PortError* error) {
    return Open(name, error);
  }
  // The system's serial ports, in the system's order.
  virtual std::vector<std::string> ListPorts() = 0;
};

// The platform's own serial ports.
SerialSystem& NativeSerialSystem();
// Every port the tool can name: remote ports (rfc2217://HOST:PORT) through the remote backend,
// the rest through NativeSerialSystem(), whose list it gives.
SerialSystem& DefaultSerialSystem();

}  // namespace orvan
