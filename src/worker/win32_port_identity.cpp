// A port's identity on Windows: its name (COM3), without the "\\.\" that opens it, in upper
// case, as Windows compares port names. Whether the port is there shows when it is opened.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "serial/remote_serial.h"
#include "worker/port_watch.h"

namespace orvan {

std::optional<std::string> PortIdentity(const std::string& name) {
  if (IsRemotePortName(name)) {
    return RemotePortKey(name);  // whether it is there shows when it is opened
  }
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  std::string identity =
      name.rfind(kDevicePrefix, 0) == 0 ? name.substr(kDevicePrefix.size()) : name;
  std::transform(identity.begin(), identity.end(), identity.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return identity;
}

}  // namespace orvan
