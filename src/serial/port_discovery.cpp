// FindDevicePort: the device announces itself by sending its beacon byte again and again;
// the port on which it arrives first in a listening window is the device's.
#include <algorithm>

#include "serial/protocol.h"
#include "serial/serial_port.h"

namespace orvan {

bool SearchRecord::OnlyPortsInUse() const {
  const auto inUse = [](const PortRefusal& refusal) {
    return refusal.error.kind == PortError::Kind::Busy;
  };
  const bool everyPortInUse = !tried.empty() && refused.size() == tried.size() &&
                              std::all_of(refused.begin(), refused.end(), inUse);
  const bool deviceBehindOne = std::any_of(
      refused.begin(), refused.end(),
      [&inUse](const PortRefusal& refusal) { return refusal.beaconHeard && inUse(refusal); });
  return !found && (everyPortInUse || deviceBehindOne);
}

std::vector<std::string> SearchRecord::PortsInUse() const {
  std::vector<std::string> names;
  for (const PortRefusal& refusal : refused) {
    if (refusal.error.kind == PortError::Kind::Busy) {
      names.push_back(refusal.name);
    }
  }
  return names;
}

LinkResult CSerialPort::FindDevicePort(std::uint8_t beacon, std::uint32_t baudRate, int tries) {
  lastSearch_ = SearchRecord{};
  beaconJustAnswered_ = false;
  portNames = explicitPorts_.empty() ? system_.ListPorts() : explicitPorts_;
  if (portNames.empty()) {
    return LinkNoPortsListed;
  }
  if (Cancelled()) {
    return LinkNoPort;
  }
  clock_.Sleep(wire::kSearchPauseMs);

  // The device usually stays where it was last found: one open and one window find it.
  if (!lastPort.empty() && TryPort(lastPort, baudRate, beacon, tries)) {
    return LinkOk;
  }
  for (const std::string& name : portNames) {
    if (Cancelled()) {
      return LinkNoPort;
    }
    if (TryPort(name, baudRate, beacon, tries)) {
      lastPort = name;
      return LinkOk;
    }
  }
  // The last port that opened stays open until the next Open or Close.
  return LinkNoPort;
}

// Opens `name` and listens; when the beacon comes, answers it and closes the port. A port that
// cannot be opened is skipped, and noted with the reason; so is one that another program has
// open (the open looks before it touches the port).
bool CSerialPort::TryPort(const std::string& name, std::uint32_t baudRate, std::uint8_t beacon,
                          int tries) {
  NoteSearchedPort(name);
  std::vector<PortRefusal>& refused = lastSearch_.refused;
  const auto noted =
      std::find_if(refused.begin(), refused.end(),
                   [&name](const PortRefusal& refusal) { return refusal.name == name; });
  if (noted != refused.end()) {
    refused.erase(noted);  // only the latest attempt on a port counts
  }
  // Someone who opened the port between the open's look and the beacon makes the port be
  // opened (and so looked at) once more: the answer itself must follow the beacon at once, with
  // no look in between (a look over a machine's processes takes long, and the device goes on
  // sending its beacon meanwhile).
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (Open(name, baudRate) != LinkOk) {
      if (!Cancelled()) {
        refused.push_back({name, lastOpenError_});
      }
      return false;
    }
    if (!Listen(beacon, tries)) {
      return false;
    }
    if (!OpenedElsewhereSinceLook()) {
      break;
    }
    Close();
    if (attempt == 1) {
      refused.push_back({name,
                         PortError{.kind = PortError::Kind::Busy,
                                   .detail = "another program opened it meanwhile"},
                         true});
      return false;
    }
  }
  // Under a hold the port must be kept before a byte goes to the device.
  if (!KeepForHold(name)) {
    Close();
    refused.push_back(
        {name, PortError{.kind = PortError::Kind::Other, .detail = "the port could not be kept"}});
    return false;
  }
  AnswerBeacon();
  Close();
  beaconJustAnswered_ = true;
  lastSearch_.found = true;
  return true;
}

void CSerialPort::NoteSearchedPort(const std::string& name) {
  std::vector<std::string>& tried = lastSearch_.tried;
  if (std::find(tried.begin(), tried.end(), name) == tried.end()) {
    tried.push_back(name);
  }
}

std::uint32_t CSerialPort::ListenWindowMs() const {
  return wire::kListenWindowMs + (handle == nullptr ? 0 : handle->StreamHoldBackMs());
}

// Only the first byte of each window counts: the device's beacon comes first or not at all.
bool CSerialPort::Listen(std::uint8_t beacon, int tries) {
  for (int window = 0; window < tries; ++window) {
    std::uint8_t byte = 0;
    if (ReadByteWithin(ListenWindowMs(), byte) && byte == beacon) {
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
