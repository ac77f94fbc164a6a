// Plain-words descriptions of a failed port open, each with what the user can do about it.
#include <string>

#include "serial/remote_serial.h"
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

// The detail goes in parentheses behind the text: "Cannot open serial port COM3" with "Access is
// denied" becomes "Cannot open serial port COM3 (Access is denied)". An empty detail adds nothing,
// not even the parentheses.
std::string WithOsWords(std::string text, const PortError& error) {
  if (!error.detail.empty()) {
    text += " (" + error.detail + ")";
  }
  return text;
}

constexpr const char* kServerRemedy =
    "check the host, the port number and that the port server (such as ser2net) runs there and "
    "serves the port over RFC 2217, then try again";

// A remote port's failures are the network's and the port server's, with their own remedies.
std::string DescribeRemote(const PortError& error, const std::string& portName) {
  // Here each kind but None shows error.detail, while the texts for the machine's own ports show
  // it only for NotSerialPort and Other.
  switch (error.kind) {
    case PortError::Kind::None:
      return "";
    case PortError::Kind::NotFound:
      return WithOsWords("Cannot reach remote port " + portName, error) + ": " + kServerRemedy;
    case PortError::Kind::Busy:
      return WithOsWords("Remote port " + portName + " is in use by another program", error) +
             ": close that program or wait until it is done, then try again";
    case PortError::Kind::DeviceGone:
      return WithOsWords("The connection to remote port " + portName + " was lost", error) +
             ": check the network and the port server, then try again";
    case PortError::Kind::NotSerialPort:
      return WithOsWords(portName + " is not a usable remote serial port", error);
    // The local permission remedy would not help with a port on another computer, so this kind
    // shares the general text and the server remedy below the switch.
    case PortError::Kind::PermissionDenied:
    case PortError::Kind::Other:
      break;
  }
  return WithOsWords("Cannot open remote port " + portName, error) + ": " + kServerRemedy;
}

}  // namespace

// Remote names branch off first, so the switch is only for the machine's own ports. None gives an
// empty string. There is no default label: a kind without a case of its own also ends at the
// general text after the switch.
std::string PortError::Describe(const std::string& portName) const {
  if (IsRemotePortName(portName)) {
    return DescribeRemote(*this, portName);
  }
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
      // Leaves for the general text, where the detail is the only hint at the cause: no remedy
      // fits an unknown reason.
      break;
  }
  return WithOsWords("Cannot open serial port " + portName, *this);
}

}  // namespace orvan
