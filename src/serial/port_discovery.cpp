// FindDevicePort: the device announces itself by sending its beacon byte again and again;
// the port on which it arrives first in a listening window is the device's.
#include "serial/protocol.h"
#include "serial/serial_port.h"

namespace orvan {

int CSerialPort::FindDevicePort(std::uint8_t beacon, std::uint32_t baudRate, int tries) {
  portNames = explicitPorts_.empty() ? system_.ListPorts() : explicitPorts_;
  if (portNames.empty()) {
    return LinkNoPortsListed;
  }
  if (Cancelled()) {
    return LinkNoPort;
  }
  clock_.Sleep(wire::kSearchPauseMs);

  // The device usually stays where it was last found: one open and one window find it.
  if (!lastPort.empty() && Open(lastPort, baudRate) == LinkOk && Listen(beacon, tries)) {
    AnswerBeacon();
    Close();
    return LinkOk;
  }
  for (const std::string& name : portNames) {
    if (Cancelled()) {
      return LinkNoPort;
    }
    if (Open(name, baudRate) == LinkOk && Listen(beacon, tries)) {
      lastPort = name;
      AnswerBeacon();
      Close();
      return LinkOk;
    }
  }
  // The last port that opened stays open until the next Open or Close.
  return LinkNoPort;
}

// Only the first byte of each window counts: the device's beacon comes first or not at all.
bool CSerialPort::Listen(std::uint8_t beacon, int tries) {
  for (int window = 0; window < tries; ++window) {
    std::uint8_t byte = 0;
    if (ReadByteWithin(wire::kListenWindowMs, byte) && byte == beacon) {
      return true;
    }
  }
  return false;
}

// Sent at the search rate; the port is closed right after, and Close lets these bytes out.
void CSerialPort::AnswerBeacon() {
  for (int i = 0; i < wire::kBeaconAnswerCount; ++i) {
    WriteByte(wire::kBeaconAnswer);
  }
}

}  // namespace orvan
