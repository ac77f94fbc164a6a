#include "support/port_holder_process_pty.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvan::test {

namespace {

constexpr int kHighestInheritedFd = 1024;

// In the child, between fork and _exit: only calls that are safe there.
[[noreturn]] void HoldPort(const char* path, const char* name, bool lock, bool exclusive, int ready,
                           int release) {
  // The descriptors inherited from the test (a pseudo-terminal's master among them) would make
  // the child look like that terminal's other end.
  for (int fd = 3; fd < kHighestInheritedFd; ++fd) {
    if (fd != ready && fd != release) {
      close(fd);
    }
  }
  prctl(PR_SET_NAME, name, 0, 0, 0);
  const int port = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  const char ok = port >= 0 && (!lock || flock(port, LOCK_EX | LOCK_NB) == 0) &&
                          (!exclusive || ioctl(port, TIOCEXCL) == 0)
                      ? 1
                      : 0;
  (void)!write(ready, &ok, 1);
  char ignored = 0;
  (void)!read(release, &ignored, 1);  // returns when the parent closes its end
  _exit(0);
}

}  // namespace

PortHolderProcess::PortHolderProcess(const std::string& path, const char* name, bool lock,
                                     bool exclusive) {
  int ready[2];
  int release[2];
  if (pipe(ready) != 0) {
    return;
  }
  if (pipe(release) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    HoldPort(path.c_str(), name, lock, exclusive, ready[1], release[0]);
  }
  close(ready[1]);
  close(release[0]);
  release_ = release[1];
  char ok = 0;
  holding_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
  close(ready[0]);
}

PortHolderProcess::~PortHolderProcess() {
  if (release_ >= 0) {
    close(release_);
  }
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace orvan::test
