// Another program holding a port open, as a terminal program or a modem manager would: a child
// process that opens the port (and, when asked, takes the lock the tool itself takes, so the
// tool's open is refused as busy, or makes the terminal exclusive), names itself, and keeps the
// port until destroyed.
#pragma once

#include <sys/types.h>

#include <string>

namespace orvan::test {

class PortHolderProcess {
 public:
  // `name` is the process name the system shows (at most 15 characters).
  PortHolderProcess(const std::string& path, const char* name, bool lock, bool exclusive = false);
  ~PortHolderProcess();  // lets the child go and waits for it
  PortHolderProcess(const PortHolderProcess&) = delete;
  PortHolderProcess& operator=(const PortHolderProcess&) = delete;

  bool Holding() const { return holding_; }  // the child has the port open, as asked
  int Pid() const { return static_cast<int>(pid_); }

 private:
  pid_t pid_ = -1;
  int release_ = -1;  // closing it lets the child end
  bool holding_ = false;
};

}  // namespace orvan::test
