// Waiting for the device as the dialog does: detection cycles, one every 200 ms, until a
// version query has read the Main version or the wait is over, or until a search finds every
// port it tries in use by another program, or until a stop is requested. The cycles report to
// the caller's events on the caller's thread. A detection alone, and every device update,
// begin with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/device_info.h"
#include "protocol/engine_events.h"
#include "protocol/stop_request.h"
#include "serial/serial_port.h"

namespace orvan {

struct DeviceWaitResult {
  bool detected = false;                   // a version query read the Main version
  std::optional<std::string> port;         // where the device answered
  std::optional<std::uint8_t> modelCode;   // model code of the Main word as the device sent it
  std::optional<std::string> portProblem;  // plain words and the remedy, when ports could not
                                           // be opened for lack of rights or are no serial port
  // The wait ended at once because every port searched was in use by another program (which
  // may be talking to the device): those ports. Nothing was written to the device. (A wait
  // that goes on meanwhile: the ports in use when it ended.)
  std::vector<std::string> portsInUse;
  // The wait ended at once because a stop was requested before the device was detected.
  bool interrupted = false;
};

// The end of a wait of `seconds` from now (negative: now).
std::chrono::steady_clock::time_point WaitDeadline(double seconds);

// While every port searched is in use by another program: called with those ports when that
// begins or they change, and with none when they are free again. Given, the wait goes on
// meanwhile (a station outwaits a modem manager's probe); not given, the wait ends at once.
using PortsInUseChanged = std::function<void(const std::vector<std::string>& ports)>;

// At least one cycle, even when the deadline has passed already. The versions the query reads
// are kept in `device`; a stop (with the port's cancel) ends the wait at once.
DeviceWaitResult WaitForDevice(CSerialPort& port, DeviceVersions& device, EngineEvents& events,
                               const StopRequest& stop,
                               std::chrono::steady_clock::time_point deadline,
                               const PortsInUseChanged& whileInUse = {});

}  // namespace orvan
