// Waiting out another program's short hold on the device's port. Two tools open on one device
// (a second dialog started by a second click on the icon) take turns: each detection cycle of
// the other one keeps the port for a moment. A conversation's search that meets only ports in
// use then waits, sleeping, for the turn to pass instead of failing at once.
//
// Threading: as CSerialPort (the thread that uses the port).
#pragma once

#include <cstdint>

#include "serial/serial_port.h"

namespace orvan {

// FindDevicePort, waiting out other programs' holds for up to port.InUseWait() ms: when the
// search finds no device and every port it tried was in use (SearchRecord::OnlyPortsInUse),
// it is repeated, each time after its own pause, until it finds the device, the wait has run
// out or the port is cancelled. Once waiting, a search that finds the ports free but hears no
// beacon is repeated too: the device keeps quiet for a moment after the other program answered
// its beacon. With no wait set, or when the first search failed for another reason, this is
// FindDevicePort. LastSearch() tells what the last search met.
LinkResult FindDevicePortWaiting(CSerialPort& port, std::uint8_t beacon, std::uint32_t baudRate,
                                 int tries);

}  // namespace orvan
