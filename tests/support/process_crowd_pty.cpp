#include "support/process_crowd_pty.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvan::test {

namespace {

// In the child, between fork and _exit: only calls that are safe there. A child outlives no test.
void DieWithParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) {
    _exit(0);
  }
}

constexpr int kHighestInheritedFd = 1024;

[[noreturn]] void Idle(pid_t parent, int descriptors, int release) {
  DieWithParent(parent);
  prctl(PR_SET_NAME, "crowd-idle", 0, 0, 0);
  // Nothing of the test's: a pseudo-terminal's master would make this child its other end.
  for (int fd = 3; fd < kHighestInheritedFd; ++fd) {
    if (fd != release) {
      close(fd);
    }
  }
  for (int i = 0; i < descriptors; ++i) {
    open("/dev/null", O_RDONLY);
  }
  char ignored = 0;
  (void)!read(release, &ignored, 1);  // returns when the crowd closes its end
  _exit(0);
}

// At the lowest priority: every core stays busy, so the tool and the device share them with
// spinning work, but the spinning never starves them (their deadlines are the device's own).
[[noreturn]] void Spin(pid_t parent) {
  DieWithParent(parent);
  prctl(PR_SET_NAME, "crowd-spin", 0, 0, 0);
  setpriority(PRIO_PROCESS, 0, 19);
  for (int fd = 3; fd < kHighestInheritedFd; ++fd) {
    close(fd);
  }
  volatile unsigned long turns = 0;
  for (;;) {
    turns = turns + 1UL;
  }
}

}  // namespace

ProcessCrowd::ProcessCrowd(int idle, int descriptors, int spinners) {
  int release[2];
  if (pipe2(release, O_CLOEXEC) != 0) {
    return;
  }
  release_ = release[1];
  const pid_t parent = getpid();
  for (int i = 0; i < idle + spinners; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      close(release[1]);
      if (i < idle) {
        Idle(parent, descriptors, release[0]);
      }
      Spin(parent);
    }
    if (child < 0) {
      break;
    }
    children_.push_back(child);
  }
  close(release[0]);
}

ProcessCrowd::~ProcessCrowd() {
  if (release_ >= 0) {
    close(release_);
  }
  for (const pid_t child : children_) {
    kill(child, SIGKILL);
  }
  for (const pid_t child : children_) {
    waitpid(child, nullptr, 0);
  }
}

}  // namespace orvan::test
