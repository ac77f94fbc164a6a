// A look at one port for the device that leaves the device as it was: the port is opened as the
// port search opens it (4800 baud, configured, input purged) and the probe listens for the
// beacon, but it writes nothing. The search answers the beacon, which starts a conversation;
// the probe only notes where the beacon came.
//
// Threading: as CSerialPort, one thread at a time on the port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/port_holders.h"
#include "serial/serial_port.h"

namespace orvan {

// Listening windows per port: as many as an update run's search gives a port.
inline constexpr int kProbeWindows = 3;

struct PortProbe {
  enum class Heard { Nothing, Beacon, OtherBytes };
  bool opened = false;
  PortError openError;  // why the port could not be opened
  Heard heard = Heard::Nothing;
  std::vector<std::uint8_t> bytesHeard;  // the first byte of each window in which one came
  std::vector<PortHolder> holders;       // who had the port open when the probe began
};

// Opens `name` on `port`, listens up to `windows` windows (ending early at the beacon) and
// closes the port again.
PortProbe ProbePort(CSerialPort& port, const std::string& name, int windows = kProbeWindows);

}  // namespace orvan
