// The ports `update-all` watches, and which of them have been taken. A port is taken once per
// call, when its device session starts; so a device is never updated twice in one call, not
// even when it answers again after its update, nor under a second name (a link to the same
// device node, "com3" beside "COM3").
//
// Threading: used by the watching thread only.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "serial/serial_backend.h"

namespace orvan {

// What makes two names one port: the device node a path leads to (POSIX), the port's name
// without "\\.\" in upper case (Windows). Nothing while the port is not there.
std::optional<std::string> PortIdentity(const std::string& name);

class PortWatch {
 public:
  // namedPorts: the ports to watch; empty: the system's list, read anew on every call.
  explicit PortWatch(std::vector<std::string> namedPorts,
                     SerialSystem& system = DefaultSerialSystem());

  // The ports present now that no session has taken yet; they count as taken from now on.
  std::vector<std::string> TakeNewPorts();
  // The ports were named and every one of them has been taken: nothing more can come.
  bool AllTaken() const;

 private:
  bool Taken(const std::string& name) const;

  std::vector<std::string> namedPorts_;
  SerialSystem& system_;
  std::set<std::string> takenNames_;
  std::set<std::string> takenIdentities_;
};

}  // namespace orvan
