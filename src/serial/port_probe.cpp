#include "serial/port_probe.h"

#include "serial/link.h"

namespace orvan {

PortProbe ProbePort(CSerialPort& port, const std::string& name, int windows) {
  PortProbe probe;
  probe.holders = FindPortHolders(name);
  if (std::optional<PortHolder> owner = PortLockOwner(name)) {
    probe.holders.push_back(std::move(*owner));  // keeps the port without having it open
  }
  // A port that another program has open is left to it: listening would take its bytes.
  if (port.Open(name, wire::kSearchBaud) != LinkOk || port.ClosedAsInUseElsewhere()) {
    probe.openError = port.LastOpenError();
    port.Close();
    return probe;
  }
  probe.opened = true;
  // As the search listens: a window ends at its first byte, and only that byte counts.
  for (int window = 0; window < windows; ++window) {
    std::uint8_t byte = 0;
    if (!port.ReadByteWithin(port.ListenWindowMs(), byte)) {
      continue;
    }
    probe.bytesHeard.push_back(byte);
    if (byte == wire::kBeacon) {
      probe.heard = PortProbe::Heard::Beacon;
      break;
    }
    probe.heard = PortProbe::Heard::OtherBytes;
  }
  port.Close();
  return probe;
}

}  // namespace orvan
