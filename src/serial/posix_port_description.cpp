// Port descriptions from Linux's sysfs: /sys/class/tty/<name> for every terminal, its "device"
// link for the hardware behind it, the driver bound to that device, and for a USB adapter the
// interface and the USB device above it with their own attributes. Other POSIX systems have no
// sysfs and get the names of their port list only.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "serial/port_description.h"
#include "serial/posix_port_list.h"
#include "serial/remote_serial.h"

namespace orvan {
namespace fs = std::filesystem;

namespace {

// How far up from a port's device we look for its driver and its USB device: a USB serial
// port sits a few levels below its USB device; a bound keeps a strange tree from costing much.
constexpr int kMaxLevelsUp = 12;

// The first line of a sysfs attribute without its line end; empty when it cannot be read.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

// The last part of a symbolic link's target: a driver's or a bus's name.
std::string LinkTargetName(const fs::path& link) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  return error ? std::string() : target.filename().string();
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Visits `device` and the devices above it, nearest first, until `visit` returns true.
template <typename Visit>
void WalkUp(const fs::path& device, Visit visit) {
  fs::path dir = device;
  for (int level = 0; level < kMaxLevelsUp; ++level) {
    if (visit(dir)) {
      return;
    }
    const fs::path parent = dir.parent_path();
    if (parent == dir || parent.empty()) {
      return;
    }
    dir = parent;
  }
}

// The driver that knows the hardware. On recent kernels a serial-core port hangs below a
// "port" device of the serial-base bus, whose driver says nothing: look past it.
void DescribeDriver(const fs::path& device, PortDescription& port) {
  WalkUp(device, [&](const fs::path& dir) {
    const std::string bus = LinkTargetName(dir / "subsystem");
    if (bus == "serial-base" || !Exists(dir / "driver")) {
      return false;
    }
    port.driver = LinkTargetName(dir / "driver");
    port.bus = bus;
    return true;
  });
}

// The USB device above the port (the directory with idVendor), and the interface on the way.
std::optional<UsbIdentity> FindUsbIdentity(const fs::path& device) {
  std::optional<UsbIdentity> usb;
  fs::path interface;
  WalkUp(device, [&](const fs::path& dir) {
    if (interface.empty() && Exists(dir / "bInterfaceNumber")) {
      interface = dir;
    }
    if (!Exists(dir / "idVendor")) {
      return false;
    }
    UsbIdentity identity;
    identity.vendorId = ReadAttribute(dir / "idVendor");
    identity.productId = ReadAttribute(dir / "idProduct");
    identity.manufacturer = ReadAttribute(dir / "manufacturer");
    identity.product = ReadAttribute(dir / "product");
    identity.serialNumber = ReadAttribute(dir / "serial");
    if (!interface.empty()) {
      identity.interfaceNumber = ReadAttribute(interface / "bInterfaceNumber");
      identity.interfaceName = ReadAttribute(interface / "interface");
    }
    usb = identity;
    return true;
  });
  return usb;
}

// One /sys/class/tty entry; nothing when no device is behind it (virtual consoles, ptmx).
std::optional<PortDescription> DescribeEntry(const fs::path& entry, const std::string& name) {
  const fs::path deviceLink = entry / "device";
  if (!Exists(deviceLink)) {
    return std::nullopt;
  }
  PortDescription port;
  port.name = name;
  std::error_code error;
  const fs::path device = fs::canonical(deviceLink, error);
  if (!error) {
    DescribeDriver(device, port);
    port.usb = FindUsbIdentity(device);
  }
  if (!Exists(deviceLink / "driver")) {
    port.skipReason = "no driver is bound to its device";
  } else if (ReadAttribute(entry / "type") == "0") {
    // The kernel keeps a number of 8250/16550 slots whether or not a UART is there; such a
    // slot reports an unknown UART and cannot carry a byte.
    port.skipReason = "a serial port slot with no UART behind it (sysfs type 0)";
  }
  return port;
}

}  // namespace

std::vector<PortDescription> DescribeLinuxSerialPorts(const std::string& sysClassTty,
                                                      const std::string& devDir) {
  std::vector<PortDescription> searched, skipped;
  std::error_code error;
  for (fs::directory_iterator it(sysClassTty, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = (fs::path(devDir) / it->path().filename()).string();
    if (auto port = DescribeEntry(it->path(), name)) {
      (port->skipReason.empty() ? searched : skipped).push_back(std::move(*port));
    }
  }
  const auto byName = [](const PortDescription& a, const PortDescription& b) {
    return a.name < b.name;
  };
  std::sort(searched.begin(), searched.end(), byName);
  std::sort(skipped.begin(), skipped.end(), byName);
  searched.insert(searched.end(), std::make_move_iterator(skipped.begin()),
                  std::make_move_iterator(skipped.end()));
  return searched;
}

PortDescription DescribeLinuxNamedPort(const std::string& name, const std::string& sysClassTty) {
  PortDescription port;
  port.name = name;
  std::error_code error;
  const fs::path real = fs::canonical(name, error);
  if (error) {
    port.note = error.message();
    return port;
  }
  if (real.parent_path() == "/dev/pts") {
    port.note = "pseudo-terminal";
  } else if (auto described = DescribeEntry(fs::path(sysClassTty) / real.filename(), name)) {
    port = std::move(*described);
    if (!port.skipReason.empty()) {
      port.note = "the system's port list leaves it out: " + port.skipReason;
      port.skipReason.clear();
    }
  }
  if (real != fs::path(name)) {
    port.note += (port.note.empty() ? "" : "; ") + ("link to " + real.string());
  }
  return port;
}

std::vector<PortDescription> DescribeSystemPorts() {
  std::vector<PortDescription> ports = DescribeLinuxSerialPorts();
  if (ports.empty()) {  // no sysfs (macOS), or nothing in it: the names the search uses
    for (const std::string& name : ListSystemSerialPorts()) {
      PortDescription port;
      port.name = name;
      ports.push_back(std::move(port));
    }
  }
  return ports;
}

PortDescription DescribeNamedPort(const std::string& name) {
  if (IsRemotePortName(name)) {
    return DescribeRemotePort(name);
  }
  return DescribeLinuxNamedPort(name);
}

}  // namespace orvan
