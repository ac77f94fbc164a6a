// Our UUCP lock file for a port we keep (/run/lock/LCK..NAME, else /var/lock): the convention
// by which terminal programs and ser2net keep off a port another program has, which neither
// our flock nor the exclusive flag tells them (ser2net runs as root and passes the flag).
//
// Threading: a lock is taken and let go on any thread, one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/port_holders.h"

namespace orvan {

class UucpLock {
 public:
  // Takes the lock of the port at `portPath` under each of its lock names (its own and, for a
  // link, the node's), in the first writable folder. A name whose lock this process has already
  // is not taken again; where no folder is writable the lock holds no file. Null when another
  // live program has a lock of the port: *owner then names it. A stale file (its process gone)
  // is replaced. A signal that ends the program removes the files (posix_signal_restore.h).
  static std::unique_ptr<UucpLock> Take(const std::string& portPath,
                                        std::optional<PortHolder>* owner);
  ~UucpLock();  // removes the file if it is still ours
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  const std::vector<std::string>& Paths() const { return paths_; }  // the files held

 private:
  UucpLock() = default;
  std::vector<std::string> paths_;
  std::vector<int> signalSlots_;  // the files' entries among what a signal removes
};

}  // namespace orvan
