// What the system says of its serial ports, for a person looking for the device: the driver
// and, for a USB adapter, who made it and which one it is. Also the ports the port search
// skips, each with the reason, so that a port missing from the search can be explained.
//
// Threading: plain functions over the system's tables; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvan {

struct UsbIdentity {
  std::string vendorId;      // four hexadecimal digits, as the device reports them
  std::string productId;     // (lower case on Linux, upper case on Windows)
  std::string manufacturer;  // the device's own strings; empty when it has none
  std::string product;
  std::string serialNumber;
  std::string interfaceNumber;  // "00": the USB interface the port belongs to
  std::string interfaceName;    // the interface's own string, when it has one
};

struct PortDescription {
  std::string name;          // as the search opens it: "/dev/ttyUSB0", "COM3"
  std::string skipReason;    // why the search leaves the port out; empty when it tries it
  std::string driver;        // Linux: the kernel driver; Windows: the driver's service
  std::string bus;           // Linux: where the device hangs ("usb", "usb-serial", "pnp");
                             // Windows: the registry's device name ("\Device\Serial0")
  std::string friendlyName;  // Windows: the name Device Manager shows
  std::string note;          // anything else worth knowing ("pseudo-terminal", ...)
  std::optional<UsbIdentity> usb;
};

// The system's serial ports as the port search sees them: first those it tries, in the order
// in which it tries them, then those it skips.
std::vector<PortDescription> DescribeSystemPorts();

// What the system says of a port the user named (--port). Such a port is searched whatever the
// system's list says of it, so a reason the list would skip it goes into the note.
PortDescription DescribeNamedPort(const std::string& name);

// Linux, read from a sysfs tree (tests pass a made-up one). Entries without a device behind
// them (virtual consoles, ptmx) are no serial ports and are left out altogether.
std::vector<PortDescription> DescribeLinuxSerialPorts(
    const std::string& sysClassTty = "/sys/class/tty", const std::string& devDir = "/dev");
PortDescription DescribeLinuxNamedPort(const std::string& name,
                                       const std::string& sysClassTty = "/sys/class/tty");

// The USB identity in a Windows hardware or instance id such as "USB\VID_0403&PID_6001&MI_00"
// (vendor, product and, for one interface of a composite device, the interface number).
// Nothing when the id names no USB vendor and product.
std::optional<UsbIdentity> ParseUsbHardwareId(std::string_view hardwareId);

}  // namespace orvan
