// Win32 serial backend: a COM port opened with CreateFileA and driven with synchronous
// ReadFile/WriteFile under COMMTIMEOUTS, which give the read and write time-outs directly.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "serial/serial_backend.h"
#include "serial/win32_port_list.h"

namespace orvan {
namespace {

// Our purge selectors carry PurgeComm's values, so they pass through unchanged.
static_assert(kPurgeTxAbort == PURGE_TXABORT && kPurgeRxAbort == PURGE_RXABORT &&
              kPurgeTxClear == PURGE_TXCLEAR && kPurgeRxClear == PURGE_RXCLEAR);

// "\\.\" in front of every name: COM10 and above can only be opened that way.
std::string DevicePath(const std::string& name) {
  return "\\\\.\\" + name;
}

std::string SystemMessage(DWORD code) {
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, sizeof text, nullptr);
  std::string message(text, std::min<std::size_t>(length, sizeof text));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) {
    message = "system error " + std::to_string(code);
  }
  return message;
}

PortError::Kind KindOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return PortError::Kind::NotFound;
    case ERROR_ACCESS_DENIED:  // what a COM port held by another program gives
    case ERROR_SHARING_VIOLATION:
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

class Win32SerialHandle final : public SerialHandle {
 public:
  explicit Win32SerialHandle(HANDLE handle) : handle_(handle) {}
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

  void Purge(unsigned flags) override { PurgeComm(handle_, flags); }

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
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

class Win32SerialSystem final : public SerialSystem {
 public:
  std::unique_ptr<SerialHandle> Open(const std::string& name, PortError* error) override {
    // Share mode 0: no other program (nor a second open of ours) gets the port meanwhile.
    HANDLE handle = CreateFileA(DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (error != nullptr) {
        error->kind = KindOf(code);
        error->osError = static_cast<int>(code);
        error->detail = SystemMessage(code);
      }
      return nullptr;
    }
    if (error != nullptr) {
      *error = PortError{};
    }
    return std::make_unique<Win32SerialHandle>(handle);
  }

  std::vector<std::string> ListPorts() override { return ListRegistrySerialPorts(); }
};

}  // namespace

SerialSystem& NativeSerialSystem() {
  static Win32SerialSystem system;
  return system;
}

}  // namespace orvan
