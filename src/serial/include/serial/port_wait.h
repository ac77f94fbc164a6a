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

// How long a search waits for a program that opened the device's port while a hold keeps it
// (a terminal program, a second tool, a modem manager's probe): the activity goes on once it
// lets go, and fails with the port in use only when it stays longer.
inline constexpr std::uint32_t kVisitorWaitMs = 5000;

// FindDevicePort, waiting out other programs' holds for up to port.InUseWait() ms (at least
// kVisitorWaitMs while a hold keeps the device's port, port.HoldsPort()): when the
// search finds no device and every port it tried was in use (SearchRecord::OnlyPortsInUse),
// it is repeated, each time after its own pause, until it finds the device, the wait has run
// out or the port is cancelled. Once waiting, a search that finds the ports free but hears no
// beacon is repeated too: the device keeps quiet for a moment after the other program answered
// its beacon. With no wait set, or when the first search failed for another reason, this is
// FindDevicePort. LastSearch() tells what the last search met. A wait that begins is told to
// port.InUseWaitNoticeFn(), once for each port in use.
LinkResult FindDevicePortWaiting(CSerialPort& port, std::uint8_t beacon, std::uint32_t baudRate,
                                 int tries);

}  // namespace orvan
