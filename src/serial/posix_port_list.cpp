/*
 * Names the serial ports to search, from sysfs descriptions on Linux and from device folder
 * entries on macOS.
 */
#include "serial/posix_port_list.h"

#include <algorithm>
#include <filesystem>

#include "serial/port_description.h"

namespace orvan {
namespace fs = std::filesystem;

std::vector<std::string> ListLinuxSerialPorts(const std::string& sysClassTty,
                                              const std::string& devDir) {
  // The description decides what the search skips, so that `ports` and the search agree.
  std::vector<std::string> ports;
  // Descriptions come sorted by name, so the result needs no sort here.
  for (const PortDescription& port : DescribeLinuxSerialPorts(sysClassTty, devDir)) {
    if (port.skipReason.empty()) {
      ports.push_back(port.name);
    }
  }
  return ports;
}

std::vector<std::string> ListDarwinSerialPorts(const std::string& devDir) {
  std::vector<std::string> ports;
  std::error_code error;
  // An unreadable folder sets the error and yields an empty list.
  for (fs::directory_iterator it(devDir, error), end; !error && it != end; it.increment(error)) {
    // macOS gives a serial device two nodes: cu.usbserial is kept, tty.usbserial is not, so it
    // appears once.
    if (it->path().filename().string().rfind("cu.", 0) == 0) {
      ports.push_back(it->path().string());
    }
  }
  // Directory iteration has no defined order.
  std::sort(ports.begin(), ports.end());
  return ports;
}

std::vector<std::string> ListSystemSerialPorts() {
#if defined(__APPLE__)
  return ListDarwinSerialPorts();
#else
  return ListLinuxSerialPorts();
#endif
}

}  // namespace orvan
