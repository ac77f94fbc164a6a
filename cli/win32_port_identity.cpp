// A port's identity on Windows: its name (COM3), without the "\\.\" that opens it, in upper
// case, as Windows compares port names. Whether the port is there shows when it is opened.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "port_watch.h"

namespace orvan::cli {

std::optional<std::string> PortIdentity(const std::string& name) {
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  std::string identity =
      name.rfind(kDevicePrefix, 0) == 0 ? name.substr(kDevicePrefix.size()) : name;
  std::transform(identity.begin(), identity.end(), identity.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return identity;
}

}  // namespace orvan::cli
