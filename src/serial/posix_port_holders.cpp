// Port holders from Linux's /proc: a process holds the port when one of the links in
// /proc/<pid>/fd is the port's device node (compared by device number, so any name of the node
// counts). For a pseudo-terminal, the process whose master descriptor serves it (the
// "tty-index" in /proc/<pid>/fdinfo) is the far end. Systems without /proc name nobody.
//
// The search runs this before every conversation, so the walk stays lean: plain directory
// reads, and a stat only for the descriptors whose link names a device node; threads that look
// at the same moment share one walk.
#include "serial/posix_port_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>

#include "serial/port_holders.h"

namespace orvan {

namespace {

// Unix98 pseudo-terminal slaves have the majors 136 to 143, numbered from 0 across them.
constexpr unsigned kPtySlaveFirstMajor = 136;
constexpr unsigned kPtySlaveLastMajor = 143;
constexpr unsigned kMinorsPerMajor = 256;

// Where terminal programs leave their UUCP lock files ("LCK..ttyUSB0"), newest place first.
constexpr const char* kLockDirs[] = {"/run/lock", "/var/lock"};

std::optional<dev_t> DeviceNumber(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
    return std::nullopt;
  }
  return info.st_rdev;
}

std::optional<int> PtyIndex(dev_t device) {
  const unsigned deviceMajor = major(device);
  if (deviceMajor < kPtySlaveFirstMajor || deviceMajor > kPtySlaveLastMajor) {
    return std::nullopt;
  }
  return static_cast<int>((deviceMajor - kPtySlaveFirstMajor) * kMinorsPerMajor + minor(device));
}

std::optional<int> ParseNumber(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string ReadSmallFile(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    return {};
  }
  std::string text(limit, '\0');
  const ssize_t n = ::read(fd, text.data(), limit);
  ::close(fd);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

// The pseudo-terminal a master descriptor serves, from the "tty-index:" line of its fdinfo.
std::optional<int> MasterIndex(const std::string& process, const char* fd) {
  std::ifstream info(process + "/fdinfo/" + fd);
  constexpr std::string_view kKey = "tty-index:";
  for (std::string line; std::getline(info, line);) {
    if (line.rfind(kKey, 0) == 0) {
      std::string_view value(line);
      value.remove_prefix(kKey.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      return ParseNumber(value);
    }
  }
  return std::nullopt;
}

std::string ProgramName(int pid) {
  std::string name = ReadSmallFile("/proc/" + std::to_string(pid) + "/comm", 64);
  while (!name.empty() && name.back() == '\n') {
    name.pop_back();
  }
  return name;
}

// One question for the walk of /proc: who has this terminal open. The walk fills in the
// holders and then marks it answered.
struct Look {
  dev_t device;
  std::optional<int> ptyIndex;  // for a pseudo-terminal: the index its master's fdinfo names
  std::vector<PortHolder> holders;
  bool answered = false;
};

// What one process has of each looked-for terminal: the terminal itself, its master side, or
// nothing.
void LookInto(const char* pidText, int pid, const std::vector<Look*>& looks) {
  const std::string process = std::string("/proc/") + pidText;
  const std::string fdDir = process + "/fd";
  DIR* dir = opendir(fdDir.c_str());
  if (dir == nullptr) {
    return;  // a process we may not look into, or one that just ended
  }
  const bool anyPty = std::any_of(looks.begin(), looks.end(),
                                  [](const Look* l) { return l->ptyIndex.has_value(); });
  const bool anyOther =
      std::any_of(looks.begin(), looks.end(), [](const Look* l) { return !l->ptyIndex; });
  std::vector<bool> holds(looks.size()), otherEnd(looks.size());
  const int dirFd = dirfd(dir);
  char target[PATH_MAX];
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    const ssize_t length = readlinkat(dirFd, entry->d_name, target, sizeof target - 1);
    if (length <= 0) {
      continue;
    }
    const std::string_view link(target, static_cast<std::size_t>(length));
    // Pipes, sockets and the like have no path; a terminal's node lives under some /dev.
    if (link.front() != '/' || link.find("/dev/") == std::string_view::npos) {
      continue;
    }
    const bool master = link == "/dev/ptmx" || link == "/dev/pts/ptmx";
    if (master && anyPty) {
      const std::optional<int> index = MasterIndex(process, entry->d_name);
      for (std::size_t i = 0; i < looks.size(); ++i) {
        otherEnd[i] = otherEnd[i] || (looks[i]->ptyIndex && index == looks[i]->ptyIndex);
      }
      if (!anyOther) {
        continue;
      }
    }
    struct stat info {};
    if (fstatat(dirFd, entry->d_name, &info, 0) != 0 || !S_ISCHR(info.st_mode)) {
      continue;
    }
    for (std::size_t i = 0; i < looks.size(); ++i) {
      // A pseudo-terminal's master counts as its far end above, never as a holder.
      const bool skip = master && looks[i]->ptyIndex.has_value();
      holds[i] = holds[i] || (!skip && info.st_rdev == looks[i]->device);
    }
  }
  closedir(dir);
  std::string program;  // read once, for the first look this process answers
  for (std::size_t i = 0; i < looks.size(); ++i) {
    if (!holds[i] && !otherEnd[i]) {
      continue;
    }
    if (program.empty()) {
      program = ProgramName(pid);
    }
    looks[i]->holders.push_back({.pid = pid,
                                 .program = program,
                                 .self = pid == static_cast<int>(getpid()),
                                 .otherEnd = otherEnd[i]});
  }
}

// One walk over every process's descriptors answers every look in the batch.
void Walk(const std::vector<Look*>& looks) {
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      if (const std::optional<int> pid = ParseNumber(entry->d_name)) {
        LookInto(entry->d_name, *pid, looks);
      }
    }
    closedir(proc);
  }
  for (Look* look : looks) {
    std::sort(look->holders.begin(), look->holders.end(),
              [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  }
}

// A walk reads every descriptor of every process, and update-all's workers each look at the same
// moment, when their devices are found: looks made while a walk is under way wait for the next
// walk, which answers them all at once. A look is never answered by a walk that began before it
// was made, which could miss a program that opened the port just before.
class SharedWalks {
 public:
  std::vector<PortHolder> HoldersOf(dev_t device) {
    Look look{.device = device, .ptyIndex = PtyIndex(device), .holders = {}, .answered = false};
    std::unique_lock lock(mutex_);
    waiting_.push_back(&look);
    while (!look.answered) {
      if (walking_) {
        walked_.wait(lock);
        continue;
      }
      walking_ = true;
      std::vector<Look*> batch;
      batch.swap(waiting_);
      lock.unlock();
      Walk(batch);
      lock.lock();
      for (Look* answered : batch) {
        answered->answered = true;
      }
      walking_ = false;
      walked_.notify_all();
    }
    return std::move(look.holders);
  }

 private:
  std::mutex mutex_;
  std::condition_variable walked_;
  bool walking_ = false;
  std::vector<Look*> waiting_;  // looks for the next walk
};

std::vector<PortHolder> HoldersOf(dev_t device) {
  // Never destroyed: a worker may still look while the program exits.
  static SharedWalks* const walks = new SharedWalks;
  return walks->HoldersOf(device);
}

// The terminal a descriptor reaches: for /dev/tty the caller's own terminal, which the node's
// number does not tell.
std::optional<dev_t> TerminalOf(int fd) {
#if defined(TIOCGDEV)
  unsigned int encoded = 0;
  if (ioctl(fd, TIOCGDEV, &encoded) == 0) {
    // The kernel's encoding: minor bits 0-7 and 20-31, major bits 8-19.
    return makedev((encoded & 0xfff00U) >> 8, (encoded & 0xffU) | ((encoded >> 12) & 0xfff00U));
  }
#endif
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
    return std::nullopt;
  }
  return info.st_rdev;
}

std::vector<PortHolder> Rivals(std::vector<PortHolder> holders) {
  std::erase_if(holders, [](const PortHolder& holder) { return holder.self || holder.otherEnd; });
  return holders;
}

// The pid a lock file names: ten ASCII digits (padded with spaces) by the convention, or a
// binary int from older programs.
std::optional<int> LockPid(const std::string& content) {
  std::string_view text(content);
  const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == ' ' || c == '\n' || c == '\t' || c == '\r';
  });
  if (!printable) {
    if (text.size() != sizeof(int)) {
      return std::nullopt;
    }
    int pid = 0;
    std::memcpy(&pid, text.data(), sizeof pid);
    return pid;
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return ParseNumber(text);
}

bool ProcessLives(int pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// "/dev/ttyUSB0" -> "ttyUSB0", "/dev/pts/3" -> "pts_3": the name after "LCK..". A node
// outside /dev goes by its own name.
std::string LockName(const std::string& path) {
  constexpr std::string_view kDev = "/dev/";
  if (path.rfind(kDev, 0) != 0) {
    return path.substr(path.rfind('/') + 1);  // npos + 1 is 0: a name without a folder
  }
  std::string name = path.substr(kDev.size());
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

}  // namespace

std::vector<PortHolder> FindPortHolders(const std::string& portPath) {
  const std::optional<dev_t> device = DeviceNumber(portPath);
  if (!device) {
    return {};
  }
  return HoldersOf(*device);
}

std::vector<std::string> UucpLockNames(const std::string& portPath) {
  // A name under /dev is the port's own (ser2net and terminal programs lock it so); the node a
  // link leads to has its name too (/dev/serial/by-id/... and /dev/ttyUSB0). A link elsewhere
  // goes by its node alone: two links in different folders may share a file name.
  constexpr std::string_view kDev = "/dev/";
  std::vector<std::string> names;
  if (portPath.rfind(kDev, 0) == 0) {
    names.push_back(LockName(portPath));
  }
  if (char* real = realpath(portPath.c_str(), nullptr)) {
    const std::string realName = LockName(real);
    std::free(real);
    if (std::find(names.begin(), names.end(), realName) == names.end()) {
      names.push_back(realName);
    }
  }
  if (names.empty()) {
    names.push_back(LockName(portPath));
  }
  return names;
}

std::vector<std::string> UucpLockDirs() {
  return {std::begin(kLockDirs), std::end(kLockDirs)};
}

std::optional<int> UucpLockPid(const std::string& lockPath) {
  return LockPid(ReadSmallFile(lockPath, 32));
}

bool ProcessRuns(int pid) {
  return ProcessLives(pid);
}

std::optional<PortHolder> PortLockOwner(const std::string& portPath) {
  const std::vector<std::string> names = UucpLockNames(portPath);
  for (const char* dir : kLockDirs) {
    for (const std::string& name : names) {
      const std::optional<int> pid = UucpLockPid(std::string(dir) + "/LCK.." + name);
      if (pid && *pid != static_cast<int>(getpid()) && ProcessLives(*pid)) {
        return PortHolder{.pid = *pid, .program = ProgramName(*pid)};
      }
    }
  }
  return std::nullopt;
}

std::vector<PortHolder> OtherProgramsUsingTerminal(int fd) {
  const std::optional<dev_t> device = TerminalOf(fd);
  if (!device) {
    return {};
  }
  return Rivals(HoldersOf(*device));
}

}  // namespace orvan
