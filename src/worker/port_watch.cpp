#include "worker/port_watch.h"

#include <algorithm>

namespace orvan {

PortWatch::PortWatch(std::vector<std::string> namedPorts, SerialSystem& system)
    : namedPorts_(std::move(namedPorts)), system_(system) {}

bool PortWatch::Taken(const std::string& name) const {
  if (takenNames_.count(name) != 0) {
    return true;
  }
  const std::optional<std::string> identity = PortIdentity(name);
  return identity && takenIdentities_.count(*identity) != 0;
}

std::vector<std::string> PortWatch::TakeNewPorts() {
  const std::vector<std::string> names = namedPorts_.empty() ? system_.ListPorts() : namedPorts_;
  std::vector<std::string> taken;
  for (const std::string& name : names) {
    if (Taken(name)) {
      continue;
    }
    // A port that is not there yet is taken when it appears (a device plugged in meanwhile).
    const std::optional<std::string> identity = PortIdentity(name);
    if (!identity) {
      continue;
    }
    takenNames_.insert(name);
    takenIdentities_.insert(*identity);
    taken.push_back(name);
  }
  return taken;
}

bool PortWatch::AllTaken() const {
  return !namedPorts_.empty() &&
         std::all_of(namedPorts_.begin(), namedPorts_.end(),
                     [this](const std::string& name) { return Taken(name); });
}

}  // namespace orvan
