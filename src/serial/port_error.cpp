// Plain-words descriptions of a failed port open, each with what the user can do about it.
#include <string>

#include "serial/serial_backend.h"

namespace orvan {
namespace {

// On Linux serial devices belong to the group "dialout"; elsewhere the remedy is generic.
#if defined(__linux__)
constexpr const char* kPermissionRemedy =
    "add your user to the 'dialout' group (sudo usermod -aG dialout $USER) and log in again";
#else
constexpr const char* kPermissionRemedy =
    "give your user read and write access to the port, or run the tool as an administrator";
#endif

std::string WithOsWords(std::string text, const PortError& error) {
  if (!error.detail.empty()) {
    text += " (" + error.detail + ")";
  }
  return text;
}

}  // namespace

std::string PortError::Describe(const std::string& portName) const {
  switch (kind) {
    case Kind::None:
      return "";
    case Kind::NotFound:
      return "Serial port " + portName +
             " was not found: check the USB cable and the port name, then try again";
    case Kind::Busy:
      return "Serial port " + portName +
             " is in use by another program: close that program and try again";
    case Kind::PermissionDenied:
      return "Permission denied opening " + portName + ": " + kPermissionRemedy;
    case Kind::DeviceGone:
      return "Serial port " + portName +
             " stopped responding: reconnect the USB cable and try again";
    case Kind::NotSerialPort:
      return WithOsWords(portName + " is not a serial port", *this) +
             ": check the port's name and try again";
    case Kind::Other:
      break;
  }
  return WithOsWords("Cannot open serial port " + portName, *this);
}

}  // namespace orvan
