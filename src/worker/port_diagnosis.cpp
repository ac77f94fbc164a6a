/*
 * Turns one probe of a port into a status and a sentence for the user. DiagnosePort probes, sorts
 * the holders found into competing programs and far ends, derives the status from the probe and
 * the competitors, then words the message. The order matters: each step reads what the earlier
 * ones stored in the diagnosis.
 */
#include "worker/port_diagnosis.h"

#include <cstdio>

#include "serial/link.h"
#include "serial/protocol.h"

namespace orvan {

namespace {

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    char hex[8];
    // The bytes FD 01 give "0xFD 0x01"; a piece is at most five characters, so it fits in hex with
    // its terminator.
    std::snprintf(hex, sizeof hex, "%s0x%02X", text.empty() ? "" : " ", byte);
    text += hex;
  }
  return text;
}

ProbeStatus StatusOf(const PortProbe& probe, bool othersHoldIt) {
  // The beacon outranks even a competing holder; MessageOf then adds the warning to close that
  // program.
  if (probe.heard == PortProbe::Heard::Beacon) {
    return ProbeStatus::Device;
  }
  if (!probe.opened) {
    switch (probe.openError.kind) {
      case PortError::Kind::Busy:
        return ProbeStatus::Busy;
      case PortError::Kind::PermissionDenied:
        return ProbeStatus::NoPermission;
      case PortError::Kind::NotFound:
        return ProbeStatus::NotFound;
      case PortError::Kind::DeviceGone:
        return ProbeStatus::Gone;
      case PortError::Kind::NotSerialPort:
        return ProbeStatus::NotSerial;
      case PortError::Kind::None:
      case PortError::Kind::Other:
        break;
    }
    // The open error names no cause, so a known competitor decides between Busy and CannotOpen.
    return othersHoldIt ? ProbeStatus::Busy : ProbeStatus::CannotOpen;
  }
  // The port opened without a beacon, but another program holds it too: Busy outranks OtherBytes
  // and Silent.
  if (othersHoldIt) {
    return ProbeStatus::Busy;
  }
  return probe.heard == PortProbe::Heard::OtherBytes ? ProbeStatus::OtherBytes
                                                     : ProbeStatus::Silent;
}

std::string MessageOf(const std::string& name, const PortDiagnosis& diagnosis) {
  const PortProbe& probe = diagnosis.probe;
  const std::string holders = DescribeHolders(diagnosis.others);
  switch (diagnosis.status) {
    case ProbeStatus::Device: {
      std::string text = "the device's beacon (0xFD) came: the device is on this port";
      if (!holders.empty()) {
        text += "; the port is also open in " + holders + ": close that program before updating";
      }
      return text;
    }
    case ProbeStatus::Busy:
      return PortInUseText(name, diagnosis.others);
    case ProbeStatus::NoPermission:
    case ProbeStatus::NotFound:
    case ProbeStatus::Gone:
    case ProbeStatus::NotSerial:
    case ProbeStatus::CannotOpen:
      return probe.openError.Describe(name);
    case ProbeStatus::OtherBytes:
      return "bytes came, but not the beacon (" + HexBytes(probe.bytesHeard) +
             "): another device, or the device is not waiting for an update";
    case ProbeStatus::Silent:
      return "opened at " + std::to_string(wire::kSearchBaud) + " baud; nothing came in " +
             std::to_string(kProbeWindows * wire::kListenWindowMs) +
             " ms: no device waiting for an update";
  }
  return "";
}

}  // namespace

PortDiagnosis DiagnosePort(CSerialPort& port, const std::string& name) {
  PortDiagnosis diagnosis;
  diagnosis.probe = ProbePort(port, name);
  for (const PortHolder& holder : diagnosis.probe.holders) {
    // A holder marked both otherEnd and self goes to otherEnd; one that is only self is dropped,
    // so this program's own hold never makes the status Busy.
    if (holder.otherEnd) {
      diagnosis.otherEnd.push_back(holder);
    } else if (!holder.self) {
      diagnosis.others.push_back(holder);
    }
  }
  diagnosis.status = StatusOf(diagnosis.probe, !diagnosis.others.empty());
  diagnosis.message = MessageOf(name, diagnosis);
  return diagnosis;
}

}  // namespace orvan
