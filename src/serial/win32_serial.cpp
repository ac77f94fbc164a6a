// Win32 serial backend: a COM port opened with CreateFileA and driven with synchronous
// ReadFile/WriteFile under COMMTIMEOUTS, which give the read and write time-outs directly.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "serial/serial_backend.h"
#include "serial/win32_port_list.h"
#include "serial/win32_system_message.h"

namespace orvan {
namespace {

// Our purge selectors carry PurgeComm's values, so they pass through unchanged.
static_assert(kPurgeTxAbort == PURGE_TXABORT && kPurgeRxAbort == PURGE_RXABORT &&
              kPurgeTxClear == PURGE_TXCLEAR && kPurgeRxClear == PURGE_RXCLEAR);

// "\\.\" in front of every name: COM10 and above can only be opened that way.
std::string DevicePath(const std::string& name) {
  return "\\\\.\\" + name;
}

PortError::Kind KindOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return PortError::Kind::NotFound;
    case ERROR_ACCESS_DENIED:  // what a COM port held by another program gives
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:  // kept by another program between its conversations
      return PortError::Kind::Busy;
    default:
      return PortError::Kind::Other;
  }
}

DWORD ClampCount(std::size_t count) {
  return static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
}

BYTE ParityCode(LineSettings::Parity parity) {
  switch (parity) {
    case LineSettings::Parity::Odd:
      return ODDPARITY;
    case LineSettings::Parity::Even:
      return EVENPARITY;
    case LineSettings::Parity::None:
      break;
  }
  return NOPARITY;
}

// The name that keeps a port across processes and sessions: one per port, whatever the case of
// its name or a "\\.\" in front of it.
std::string KeeperName(const std::string& port) {
  std::string name = port.rfind("\\\\.\\", 0) == 0 ? port.substr(4) : port;
  for (char& c : name) {
    c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return "orvan-fwupdate-port-" + name;
}

// What keeps a port to one program: a named semaphore of one per port, taken before the port
// is opened and given back when it is let go. It works as a named mutex that is not tied to a
// thread: a port opened on one thread may be closed on another (the detection loop leaves a
// port open that the update thread closes), and a mutex can only be released by the thread that
// took it. The share mode of the open keeps other programs out as well; under Wine it does not,
// and then this is all there is.
class PortKeeper {
 public:
  enum class Taken { Yes, InUse, Unavailable };

  // Takes the port's semaphore without waiting. The global name reaches every session; where
  // it cannot be made (a sandboxed process), the session's own name still keeps the port from
  // the other programs of the session.
  static Taken Take(const std::string& port, HANDLE* semaphore) {
    *semaphore = CreateSemaphoreA(nullptr, 1, 1, ("Global\\" + KeeperName(port)).c_str());
    if (*semaphore == nullptr) {
      // Another user's semaphore that we may not open is a port in use.
      if (GetLastError() == ERROR_ACCESS_DENIED) {
        return Taken::InUse;
      }
      *semaphore = CreateSemaphoreA(nullptr, 1, 1, ("Local\\" + KeeperName(port)).c_str());
      if (*semaphore == nullptr) {
        // The port is left to the share mode alone rather than refused.
        return GetLastError() == ERROR_ACCESS_DENIED ? Taken::InUse : Taken::Unavailable;
      }
    }
    if (WaitForSingleObject(*semaphore, 0) != WAIT_OBJECT_0) {
      CloseHandle(*semaphore);
      *semaphore = nullptr;
      return Taken::InUse;
    }
    return Taken::Yes;
  }

  static void Give(HANDLE semaphore) {
    if (semaphore != nullptr) {
      ReleaseSemaphore(semaphore, 1, nullptr);
      CloseHandle(semaphore);
    }
  }
};

// What an open found: the line settings to put back when the port is let go.
struct FoundSettings {
  DCB dcb{};
  bool valid = false;
};

// A claim: the open port itself and its semaphore, handed over by the handle that opened it.
// The port is never closed while the claim lives, so no other program can open it in between
// (a port opened without sharing is refused to everyone else); the reopens of the claim's port
// use its handle. When the claim ends, the port gets back the settings its open found.
class Win32PortClaim final : public PortClaim {
 public:
  Win32PortClaim(std::string keeperName, HANDLE port, HANDLE semaphore, FoundSettings found)
      : keeperName_(std::move(keeperName)), port_(port), semaphore_(semaphore), found_(found) {}
  ~Win32PortClaim() override {
    if (found_.valid) {
      SetCommState(port_, &found_.dcb);  // refused by a port that is gone
    }
    CloseHandle(port_);
    PortKeeper::Give(semaphore_);
  }
  Win32PortClaim(const Win32PortClaim&) = delete;
  Win32PortClaim& operator=(const Win32PortClaim&) = delete;

  bool Keeps(const std::string& port) const { return KeeperName(port) == keeperName_; }
  HANDLE Port() const { return port_; }
  // A handle whose device was unplugged no longer answers; the name may lead to the device
  // again, through a new open.
  bool PortAnswers() const {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    return GetCommState(port_, &dcb) != FALSE;
  }

 private:
  std::string keeperName_;
  HANDLE port_;
  HANDLE semaphore_;  // null where no semaphore could be made
  FoundSettings found_;
};

class Win32SerialHandle final : public SerialHandle {
 public:
  // `heldByClaim`: `handle` is a claim's, which closes it; this open only uses it.
  Win32SerialHandle(HANDLE handle, std::string port, HANDLE semaphore, bool heldByClaim,
                    FoundSettings found)
      : handle_(handle),
        port_(std::move(port)),
        semaphore_(semaphore),
        heldByClaim_(heldByClaim),
        found_(found) {}
  ~Win32SerialHandle() override { Close(); }
  Win32SerialHandle(const Win32SerialHandle&) = delete;
  Win32SerialHandle& operator=(const Win32SerialHandle&) = delete;

  bool Configure(const LineSettings& settings) override {
    // Only baud rate and framing change; flow control and the rest stay as the driver has
    // them. The settings are applied even when reading them failed, as the tool always has.
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    const bool read = GetCommState(handle_, &dcb) != FALSE;
    dcb.BaudRate = settings.baudRate;
    dcb.ByteSize = settings.dataBits;
    dcb.Parity = ParityCode(settings.parity);
    dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    const bool applied = SetCommState(handle_, &dcb) != FALSE;
    return read && applied;
  }

  bool SetTimeouts(const CommTimeouts& timeouts) override {
    COMMTIMEOUTS win32{};
    win32.ReadIntervalTimeout = timeouts.readInterval;
    win32.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
    win32.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
    win32.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
    win32.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
    return SetCommTimeouts(handle_, &win32) != FALSE;
  }

  bool SetQueueSizes(std::uint32_t rx, std::uint32_t tx) override {
    return SetupComm(handle_, rx, tx) != FALSE;
  }

  void Purge(unsigned flags) override {
    // Reads and writes are synchronous and come from one thread at a time, so no write is
    // ever pending here and PURGE_TXABORT has nothing to abort. Wine, though, turns it into a
    // flush of output, which on a pseudo-terminal drops bytes the other side has not read
    // yet (such as the beacon answer written just before the port was closed and reopened).
    const DWORD effective = flags & ~static_cast<unsigned>(PURGE_TXABORT);
    if (effective != 0) {
      PurgeComm(handle_, effective);
    }
  }

  std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
    DWORD received = 0;
    ReadFile(handle_, buffer, ClampCount(count), &received, nullptr);  // the count decides
    return received;
  }

  std::size_t Write(const std::uint8_t* buffer, std::size_t count) override {
    DWORD written = 0;
    WriteFile(handle_, buffer, ClampCount(count), &written, nullptr);
    return written;
  }

  void Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) {
      return;
    }
    // Unread input goes; written output is left alone and drained first, so that bytes
    // written just before a close (the beacon answer) reach the device.
    PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR);
    FlushFileBuffers(handle_);
    // A claim's port stays open until the claim ends; so does its semaphore.
    if (!heldByClaim_ && !claimed_) {
      CloseHandle(handle_);
      PortKeeper::Give(semaphore_);
    }
    handle_ = INVALID_HANDLE_VALUE;
    semaphore_ = nullptr;
  }

  std::unique_ptr<PortClaim> Claim() override {
    if (handle_ == INVALID_HANDLE_VALUE || heldByClaim_ || claimed_) {
      return nullptr;
    }
    claimed_ = true;
    auto claim = std::make_unique<Win32PortClaim>(KeeperName(port_), handle_, semaphore_, found_);
    semaphore_ = nullptr;
    return claim;
  }

  bool HeldByClaim() const override { return heldByClaim_; }

 private:
  HANDLE handle_;
  std::string port_;
  HANDLE semaphore_;  // the port's semaphore while this open keeps the port itself
  const bool heldByClaim_;
  bool claimed_ = false;  // the port was handed to a claim, which closes it
  FoundSettings found_;
};

class Win32SerialSystem final : public SerialSystem {
 public:
  std::unique_ptr<SerialHandle> Open(const std::string& name, PortError* error) override {
    return OpenPort(name, nullptr, error);
  }

  std::unique_ptr<SerialHandle> OpenClaimed(const std::string& name, const PortClaim& claim,
                                            PortError* error) override {
    return OpenPort(name, dynamic_cast<const Win32PortClaim*>(&claim), error);
  }

  std::vector<std::string> ListPorts() override { return ListRegistrySerialPorts(); }

 private:
  static void Fail(DWORD code, PortError* error) {
    if (error != nullptr) {
      error->kind = KindOf(code);
      error->osError = static_cast<int>(code);
      error->detail = Win32SystemMessage(code);
    }
  }

  static std::unique_ptr<SerialHandle> OpenPort(const std::string& name,
                                                const Win32PortClaim* claim, PortError* error) {
    // A port this process's claim keeps is open already: its reopen uses the claim's handle, so
    // the port is never free in between. Any other port's semaphore is taken first, so that a
    // port another copy of the tool keeps is not even opened.
    const bool claimed = claim != nullptr && claim->Keeps(name);
    if (claimed && claim->PortAnswers()) {
      if (error != nullptr) {
        *error = PortError{};
      }
      return std::make_unique<Win32SerialHandle>(claim->Port(), name, nullptr, true,
                                                 FoundSettings{});
    }
    // The claim's semaphore keeps the port from other copies of the tool: not taken again.
    HANDLE semaphore = nullptr;
    if (!claimed && PortKeeper::Take(name, &semaphore) == PortKeeper::Taken::InUse) {
      Fail(ERROR_BUSY, error);
      return nullptr;
    }
    // Share mode 0: no other program (nor a second open of ours) gets the port meanwhile.
    HANDLE handle = CreateFileA(DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      PortKeeper::Give(semaphore);
      Fail(code, error);
      return nullptr;
    }
    if (error != nullptr) {
      *error = PortError{};
    }
    FoundSettings found;
    found.dcb.DCBlength = sizeof(DCB);
    found.valid = GetCommState(handle, &found.dcb) != FALSE;
    return std::make_unique<Win32SerialHandle>(handle, name, semaphore, false, found);
  }
};

}  // namespace

SerialSystem& NativeSerialSystem() {
  static Win32SerialSystem system;
  return system;
}

}  // namespace orvan
