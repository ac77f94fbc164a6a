// Windows does not tell which process holds a COM port without walking every handle of the
// system, which needs rights a user does not have: nobody is named.
#include "serial/port_holders.h"

namespace orvan {

std::vector<PortHolder> FindPortHolders(const std::string& /*portPath*/) {
  return {};
}

// Windows keeps no lock files: a COM port opened without sharing is the program's alone.
std::optional<PortHolder> PortLockOwner(const std::string& /*portPath*/) {
  return std::nullopt;
}

}  // namespace orvan
