// The probe's diagnosis of one port: it is opened as the search opens it and listened to for
// the device's beacon without answering it (port_probe.h), and what came, or why it could not
// be opened, and who else holds it, is put in one status with plain words and the remedy.
//
// Threading: as CSerialPort, one thread at a time on the port.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "serial/port_probe.h"

namespace orvan {

enum class ProbeStatus {
  Device,  // the beacon came: the device is on this port
  Busy,    // another program holds the port
  NoPermission,
  NotFound,
  Gone,
  NotSerial,
  CannotOpen,
  OtherBytes,  // bytes came, but not the beacon
  Silent,      // nothing came
};

struct PortDiagnosis {
  PortProbe probe;
  std::vector<PortHolder> others;    // programs that compete for the port
  std::vector<PortHolder> otherEnd;  // a pseudo-terminal's far end
  ProbeStatus status = ProbeStatus::Silent;
  std::string message;  // what the status means, in plain words, with the remedy
};

PortDiagnosis DiagnosePort(CSerialPort& port, const std::string& name);

}  // namespace orvan
