// The serial ports that Windows lists under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
#pragma once

#include <string>
#include <vector>

namespace orvan {

// Port names (COM3, ...) in the order the registry enumerates the values; empty when the key
// is missing or unreadable.
std::vector<std::string> ListRegistrySerialPorts();

}  // namespace orvan
