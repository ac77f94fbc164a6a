// The lock file is made whole before it gets its name: written under a name of its own, then
// linked to "LCK..NAME", which fails when the name exists. So a program that looks never finds
// our lock half written, and of two programs that lock at once exactly one gets it.
#include "posix_uucp_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "posix_signal_restore.h"
#include "serial/posix_port_holders.h"

namespace orvan {
namespace {

enum class Made { Ours, Taken, NotWritable };

// "LCK..NAME" holding "     12345\n": the pid as ten ASCII digits and a newline.
Made MakeLockFile(const std::string& dir, const std::string& path) {
  char content[16];
  const int length = std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(getpid()));
  const std::string staging = dir + "/LTMP.orvan." + std::to_string(getpid());
  const int fd =
      ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    return Made::NotWritable;
  }
  const bool written = ::write(fd, content, static_cast<std::size_t>(length)) == length;
  ::close(fd);
  Made made = Made::NotWritable;
  if (written) {
    made = ::link(staging.c_str(), path.c_str()) == 0 ? Made::Ours
           : errno == EEXIST                          ? Made::Taken
                                                      : Made::NotWritable;
  }
  ::unlink(staging.c_str());
  return made;
}

// Our lock of one name in the first writable folder. False when another live program has it.
bool LockName(const std::string& name, std::vector<std::string>& made) {
  for (const std::string& dir : UucpLockDirs()) {
    const std::string path = dir + "/LCK.." + name;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const Made result = MakeLockFile(dir, path);
      if (result == Made::Ours) {
        made.push_back(path);
        return true;
      }
      if (result == Made::NotWritable) {
        break;  // try the next folder
      }
      const std::optional<int> pid = UucpLockPid(path);
      if (pid && *pid == static_cast<int>(getpid())) {
        return true;  // this process has the port already; that lock is not ours to remove
      }
      if (pid && ProcessRuns(*pid)) {
        return false;
      }
      ::unlink(path.c_str());  // a stale lock: its process is gone (or it names none)
    }
  }
  return true;  // no folder to lock in: the convention does not hold here
}

bool StillOurs(const std::string& path) {
  const std::optional<int> pid = UucpLockPid(path);
  return pid && *pid == static_cast<int>(getpid());
}

}  // namespace

std::unique_ptr<UucpLock> UucpLock::Take(const std::string& portPath,
                                         std::optional<PortHolder>* owner) {
  std::unique_ptr<UucpLock> lock(new UucpLock);
  for (const std::string& name : UucpLockNames(portPath)) {
    if (!LockName(name, lock->paths_)) {
      *owner = PortLockOwner(portPath);
      if (!owner->has_value()) {
        *owner = PortHolder{};  // gone meanwhile, or in a folder we looked at first
      }
      return nullptr;  // the files made so far go with `lock`
    }
  }
  for (const std::string& path : lock->paths_) {
    lock->signalSlots_.push_back(RemoveFileOnSignal(path));
  }
  return lock;
}

UucpLock::~UucpLock() {
  for (const int slot : signalSlots_) {
    ForgetSignalSlot(slot);
  }
  for (const std::string& path : paths_) {
    if (StillOurs(path)) {
      ::unlink(path.c_str());
    }
  }
}

}  // namespace orvan
