// Runs a program as a child process and watches it: the time each line of its standard
// error arrived, its exit status, and its resource use: CPU time as the kernel accounts it for
// the child alone, and peak resident memory as the child's own high-water mark, read while it
// runs (as are the most descriptors and threads it had at once).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace orvan::bench {

struct TimedLine {
  double seconds = 0;  // since the child was started
  std::string text;
};

struct ChildRun {
  bool started = false;
  int exitCode = -1;
  double wallSeconds = 0;
  double userSeconds = 0;
  double systemSeconds = 0;
  long peakRssKiB = 0;
  int peakDescriptors = 0;  // the most descriptors it had open at once, as sampled
  int peakThreads = 0;      // the most threads it ran at once, as sampled
  // Read when its standard output first came (a program that prints its result at its end:
  // what it still holds then); -1 when it had gone by then.
  int descriptorsAtOutput = -1;
  int threadsAtOutput = -1;
  std::vector<TimedLine> errLines;
  std::string out;  // standard output, whole

  double CpuSeconds() const { return userSeconds + systemSeconds; }
  // Seconds at which the first standard-error line starting with prefix arrived; < 0 if none.
  double LineTime(const std::string& prefix) const;
};

// onErrLine: called with each line of standard error as it comes (to act while the child runs).
ChildRun RunChild(const std::vector<std::string>& argv,
                  const std::function<void(const std::string&)>& onErrLine = {});

}  // namespace orvan::bench
