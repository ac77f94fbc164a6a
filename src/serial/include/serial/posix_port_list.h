// Where the POSIX systems list their serial ports.
#pragma once

#include <string>
#include <vector>

namespace orvan {

// Linux: the entries of sysClassTty (normally /sys/class/tty) that belong to a device driver,
// without the serial port slots that report an unknown UART (type 0): a PC lists dozens of
// those, none of them real. Returns "<devDir>/<name>", sorted. DescribeLinuxSerialPorts
// (port_description.h) makes the choice and says why a port is left out.
std::vector<std::string> ListLinuxSerialPorts(const std::string& sysClassTty = "/sys/class/tty",
                                              const std::string& devDir = "/dev");

// macOS: the call-out devices /dev/cu.*, sorted.
std::vector<std::string> ListDarwinSerialPorts(const std::string& devDir = "/dev");

// The list for the system the tool runs on.
std::vector<std::string> ListSystemSerialPorts();

}  // namespace orvan
