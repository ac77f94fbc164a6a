// QueryDeviceVersions: asks the device for its Main, Sub and GPS versions and its model, stores
// them in `device` and reports each as it is read, then the query's end (after which the
// dialog's "Open", "Start FW Update" and Close command come back, and its device status).
#pragma once

#include "device/device_info.h"
#include "protocol/engine_events.h"
#include "serial/serial_port.h"

namespace orvan {

// The caller holds the port (the dialog: its portMutex, or updateRunning on the update thread).
VersionQueryResult QueryDeviceVersions(CSerialPort& port, DeviceVersions& device,
                                       EngineEvents& events);

}  // namespace orvan
