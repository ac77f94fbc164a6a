// Port holders from Linux's /proc: a process holds the port when one of the links in
// /proc/<pid>/fd is the port's device node (compared by device number, so any name of the node
// counts). For a pseudo-terminal, the process whose master descriptor serves it (the
// "tty-index" in /proc/<pid>/fdinfo) is the far end. Systems without /proc name nobody.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>

#include "serial/port_holders.h"

namespace orvan {
namespace fs = std::filesystem;

namespace {

// Unix98 pseudo-terminal slaves have the majors 136 to 143, numbered from 0 across them.
constexpr unsigned kPtySlaveFirstMajor = 136;
constexpr unsigned kPtySlaveLastMajor = 143;
constexpr unsigned kMinorsPerMajor = 256;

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

// The pseudo-terminal a master descriptor serves, from the "tty-index:" line of its fdinfo.
std::optional<int> MasterIndex(const fs::path& process, const std::string& fd) {
  std::error_code error;
  const std::string target = fs::read_symlink(process / "fd" / fd, error).string();
  if (error || (target != "/dev/ptmx" && target != "/dev/pts/ptmx")) {
    return std::nullopt;
  }
  std::ifstream info(process / "fdinfo" / fd);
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

std::string ProgramName(const fs::path& process) {
  std::ifstream in(process / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

std::vector<PortHolder> FindPortHolders(const std::string& portPath) {
  std::vector<PortHolder> holders;
  const std::optional<dev_t> device = DeviceNumber(portPath);
  if (!device) {
    return holders;
  }
  const std::optional<int> ptyIndex = PtyIndex(*device);
  const int ownPid = static_cast<int>(getpid());
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::optional<int> pid = ParseNumber(it->path().filename().string());
    if (!pid) {
      continue;
    }
    PortHolder holder;
    bool holds = false;
    std::error_code fdError;  // a process we may not look into, or one that just ended
    for (fs::directory_iterator fd(it->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
         fd.increment(fdError)) {
      const std::string name = fd->path().filename().string();
      if (DeviceNumber(fd->path().string()) == device) {
        holds = true;
      } else if (ptyIndex && MasterIndex(it->path(), name) == ptyIndex) {
        holder.otherEnd = true;
      }
    }
    if (holds || holder.otherEnd) {
      holder.pid = *pid;
      holder.program = ProgramName(it->path());
      holder.self = *pid == ownPid;
      holders.push_back(std::move(holder));
    }
  }
  std::sort(holders.begin(), holders.end(),
            [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  return holders;
}

}  // namespace orvan
