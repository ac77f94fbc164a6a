// Finding the device on the ports and reading its versions, as one detection cycle does it: a
// search for its beacon and, when it answered, a version query. The dialog's detection loop and
// the workers' wait both run these; the loop adds its flags (when a query is due) around them.
#pragma once

#include <cstdint>

#include "device/device_info.h"
#include "protocol/engine_events.h"
#include "serial/serial_port.h"

namespace orvan {

// The pause between two detection cycles.
inline constexpr std::uint32_t kDetectionPauseMs = 200;

// The search of one detection cycle: one listening window per port for the beacon.
LinkResult SearchDevice(CSerialPort& port);

struct Detection {
  LinkResult found = LinkNoData;  // what the search found
  bool mainRead = false;          // found, and its version query read the Main version
};

// One cycle for a device not queried yet: the search and, when it answered, the version query
// (stored in `device` and reported as it goes). A search without the device reports it absent
// and forgets its versions. The port is kept from other programs from the search that finds the
// device to the end of its query.
Detection DetectDevice(CSerialPort& port, DeviceVersions& device, EngineEvents& events);

}  // namespace orvan
