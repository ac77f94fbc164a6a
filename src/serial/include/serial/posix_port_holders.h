// Who else has an open terminal open, asked through our own descriptor of it (POSIX).
//
// Threading: plain functions over the system's process table; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "serial/port_holders.h"

namespace orvan {

// The programs, other than this one and a pseudo-terminal's far end, that have the terminal
// behind `fd` open: the terminal the descriptor reaches, also when it was opened as /dev/tty.
std::vector<PortHolder> OtherProgramsUsingTerminal(int fd);

// The UUCP lock files' convention: the folders ("/run/lock", "/var/lock"), newest place first;
// the names after "LCK.." a port's lock goes by (its own under /dev, "/dev/pts/3" -> "pts_3",
// and that of the node a link leads to); the pid a lock file names (ten ASCII digits or a binary
// int), and whether that process still runs.
std::vector<std::string> UucpLockDirs();
std::vector<std::string> UucpLockNames(const std::string& portPath);
std::optional<int> UucpLockPid(const std::string& lockPath);
bool ProcessRuns(int pid);

}  // namespace orvan
