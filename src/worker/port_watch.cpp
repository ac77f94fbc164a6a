/*
 * Decides at each look which ports to hand out for a run. Look takes the named ports, or the
 * system's list when none were named, and follows one of two schemes, picked by whether
 * remoteLook_ was given. Without it, taken names and identities go into two sets and stay there.
 * With it, a port moves through the states in ports_: Take makes it Running, Release makes it Done
 * or Free, and a Done port must be seen gone before it can be taken again.
 */
#include "worker/port_watch.h"

#include <algorithm>

namespace orvan {

PortWatch::PortWatch(std::vector<std::string> namedPorts, SerialSystem& system)
    : namedPorts_(std::move(namedPorts)), system_(system) {}

PortWatch::PortWatch(std::vector<std::string> namedPorts, SerialSystem& system,
                     RemoteLook remoteLook)
    : namedPorts_(std::move(namedPorts)), system_(system), remoteLook_(std::move(remoteLook)) {}

bool PortWatch::Taken(const std::string& name) const {
  // The name is tried first, so a taken port still counts after it has vanished and has no
  // identity; the identity then catches a second name for the same port.
  if (takenNames_.count(name) != 0) {
    return true;
  }
  const std::optional<std::string> identity = PortIdentity(name);
  return identity && takenIdentities_.count(*identity) != 0;
}

PortWatch::Changes PortWatch::Look(Clock::time_point now) {
  const std::vector<std::string> names = namedPorts_.empty() ? system_.ListPorts() : namedPorts_;
  Changes changes;
  if (remoteLook_) {
    LookOncePerPlug(names, now, changes);
  } else {
    LookOncePerCall(names, changes);
  }
  return changes;
}

void PortWatch::LookOncePerCall(const std::vector<std::string>& names, Changes& changes) {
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
    changes.taken.push_back(name);
  }
}

bool PortWatch::IdentityHeld(const std::string& identity) const {
  // Done still holds its identity, so a second name cannot start another run on a plug that
  // already had one.
  return std::any_of(ports_.begin(), ports_.end(), [&identity](const auto& entry) {
    const Port& port = entry.second;
    return (port.state == State::Running || port.state == State::Done) && port.identity == identity;
  });
}

void PortWatch::Take(const std::string& name, std::string identity, Changes& changes) {
  Port& port = ports_[name];
  port.state = State::Running;
  port.identity = std::move(identity);
  port.wentAway = false;
  changes.taken.push_back(name);
}

void PortWatch::LookOncePerPlug(const std::vector<std::string>& names, Clock::time_point now,
                                Changes& changes) {
  // The ports listed now, in their order, then those seen before and missing from the list.
  std::vector<std::string> order = names;
  // Ports that dropped off the system's list must still be visited, or their going away would not
  // be noticed.
  for (const auto& entry : ports_) {
    if (std::find(names.begin(), names.end(), entry.first) == names.end()) {
      order.push_back(entry.first);
    }
  }
  for (const std::string& name : order) {
    const bool listed = std::find(names.begin(), names.end(), name) != names.end();
    const std::optional<std::string> identity = listed ? PortIdentity(name) : std::nullopt;
    Port& port = ports_[name];
    if (IsRemotePortName(name)) {
      if (port.state == State::Running || now < port.nextLook) {
        continue;  // a run's port is its worker's; the looks keep their pace
      }
      port.nextLook = now + kRemoteLookInterval;
      const RemotePortLook look = remoteLook_(name);
      // Only a look that says Gone ends Done; after any other the port keeps its state and
      // identity.
      if (port.state == State::Done) {
        if (look == RemotePortLook::Gone) {
          port.state = State::Gone;
          port.identity.clear();
          changes.gone.push_back(name);
        }
      } else if (look == RemotePortLook::There && listed && !IdentityHeld(*identity)) {
        Take(name, *identity, changes);
      }
      continue;
    }
    switch (port.state) {
      case State::Free:
      case State::Gone:
        if (identity && !IdentityHeld(*identity)) {
          Take(name, *identity, changes);
        }
        break;
      case State::Running:
        // The mark sticks: a port missing at one look and back at the next still counts as
        // replugged when Release reads it.
        port.wentAway = port.wentAway || !identity;
        break;
      case State::Done:
        if (!identity) {
          port.state = State::Free;
          port.identity.clear();
          changes.gone.push_back(name);
        }
        break;
    }
  }
}

// A name that is unknown or not Running is ignored, so a second Release changes nothing.
void PortWatch::Release(const std::string& name) {
  const auto found = ports_.find(name);
  if (found == ports_.end() || found->second.state != State::Running) {
    return;
  }
  Port& port = found->second;
  if (port.wentAway) {
    // Unplugged during its run: whatever is there now is a new plug.
    port.state = State::Free;
    port.identity.clear();
    return;
  }
  port.state = State::Done;
  port.nextLook = {};  // a remote port is looked at with the next look
}

bool PortWatch::AllTaken() const {
  // all_of is true for an empty list, hence the check before it: a watch on the system's list
  // never counts as finished.
  return !remoteLook_ && !namedPorts_.empty() &&
         std::all_of(namedPorts_.begin(), namedPorts_.end(),
                     [this](const std::string& name) { return Taken(name); });
}

}  // namespace orvan
