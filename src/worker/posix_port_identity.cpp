// A port's identity on POSIX systems: the device node its path leads to, links resolved.
#include <filesystem>

#include "serial/remote_serial.h"
#include "worker/port_watch.h"

namespace orvan {

std::optional<std::string> PortIdentity(const std::string& name) {
  if (IsRemotePortName(name)) {
    return RemotePortKey(name);  // whether it is there shows when it is opened
  }
  std::error_code error;
  const std::filesystem::path node = std::filesystem::canonical(name, error);
  if (error) {
    return std::nullopt;
  }
  return node.string();
}

}  // namespace orvan
