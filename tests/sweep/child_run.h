// Runs a program as a child process with a time limit: its standard output and standard error
// go to files, and a child that outlives the limit is killed (a hang, for the caller).
#pragma once

#include <string>
#include <vector>

namespace orvan::sweep {

struct ChildResult {
  bool started = false;
  bool timedOut = false;  // killed at the limit
  int exitCode = -1;      // when it exited by itself
  int signal = 0;         // when a signal ended it (not ours)
  double seconds = 0;     // wall time from start to end
  std::string error;      // why it could not be started
};

// argv[0] is the program's path. Waits without spinning (a pidfd in poll).
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& outPath,
                     const std::string& errPath, double limitSeconds);

}  // namespace orvan::sweep
