// The ports `update-all` watches, and which of them have been taken. Two ways to take a port:
//
// - Once per call (the plain `update-all`): a port is taken when its device session starts; so
//   a device is never updated twice in one call, not even when it answers again after its
//   update, nor under a second name (a link to the same device node, "com3" beside "COM3").
// - Once per plug (`update-all --watch`, a station): a port is taken when it appears; after its
//   run has ended (Release) it is taken again only once it has gone away and come back. A local
//   port is there while its node exists (a port that went away during its run counts as gone
//   when the run ends). A remote port has no node: a light look every two seconds (never during
//   its run) tells when it is there (the server has the device open), so it is taken, and after
//   its run when it is gone (nothing listens, or the server cannot open the device); a look that
//   tells nothing changes nothing. Under two names one port is taken once: by the first name
//   that finds it free.
//
// Threading: used by the watching thread only.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "serial/remote_serial.h"
#include "serial/serial_backend.h"

namespace orvan {

// What makes two names one port: the device node a path leads to (POSIX), the port's name
// without "\\.\" in upper case (Windows). Nothing while the port is not there.
std::optional<std::string> PortIdentity(const std::string& name);

class PortWatch {
 public:
  using Clock = std::chrono::steady_clock;
  using RemoteLook = std::function<RemotePortLook(const std::string& name)>;

  // How often a remote port is looked at (but while its run goes on).
  static constexpr auto kRemoteLookInterval = std::chrono::seconds(2);

  // namedPorts: the ports to watch; empty: the system's list, read anew on every call.
  explicit PortWatch(std::vector<std::string> namedPorts,
                     SerialSystem& system = DefaultSerialSystem());
  // Once per plug, with `remoteLook` for remote ports.
  PortWatch(std::vector<std::string> namedPorts, SerialSystem& system, RemoteLook remoteLook);

  struct Changes {
    std::vector<std::string> taken;  // take these now: each counts as taken from now on
    std::vector<std::string> gone;   // ports whose run had ended and that went away
  };
  // One look at the ports, at `now` (the remote looks' schedule).
  Changes Look(Clock::time_point now = Clock::now());
  // The ports present now that no session has taken yet; they count as taken from now on.
  std::vector<std::string> TakeNewPorts() { return Look().taken; }
  // Once per plug: the run on `name` has ended; the port is taken again after it has gone.
  void Release(const std::string& name);
  // The ports were named and every one of them has been taken once for all: nothing more can
  // come. Never, once per plug.
  bool AllTaken() const;

 private:
  enum class State {
    Free,     // take it when it is there
    Running,  // its run goes on
    Done,     // its run has ended: taken again once it has gone and come back
    Gone,     // a remote port gone after its run: taken when a look finds it there
  };
  struct Port {
    State state = State::Free;
    std::string identity;        // while Running or Done: the port it holds under that identity
    bool wentAway = false;       // Running: the port was seen gone meanwhile
    Clock::time_point nextLook;  // a remote port's next look, but while Running
  };

  bool Taken(const std::string& name) const;
  bool IdentityHeld(const std::string& identity) const;
  void LookOncePerCall(const std::vector<std::string>& names, Changes& changes);
  void LookOncePerPlug(const std::vector<std::string>& names, Clock::time_point now,
                       Changes& changes);
  void Take(const std::string& name, std::string identity, Changes& changes);

  std::vector<std::string> namedPorts_;
  SerialSystem& system_;
  RemoteLook remoteLook_;  // empty: once per call
  // Once per call.
  std::set<std::string> takenNames_;
  std::set<std::string> takenIdentities_;
  // Once per plug: every port seen so far (the ports named, or the system's list ever read).
  std::map<std::string, Port> ports_;
};

}  // namespace orvan
