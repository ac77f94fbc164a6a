// The serial ports that Windows lists under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
#pragma once

#include <string>
#include <vector>

namespace orvan {

// One value of the key: its name is the driver's device ("\Device\Serial0"), its data the port.
struct SerialCommEntry {
  std::string device;
  std::string port;
};

// The values in the order the registry enumerates them; empty when the key is missing or
// unreadable.
std::vector<SerialCommEntry> ReadSerialCommEntries();

// Port names (COM3, ...) in the order the registry enumerates the values, without values that
// name no port.
std::vector<std::string> ListRegistrySerialPorts();

}  // namespace orvan
