// The rule every run of the fault sweep is held to: the tool says "Update completed!" (exit 0)
// only if every section it sent arrived whole at the device and every "END" was acknowledged,
// and only if every section it had to send was sent; it never hangs and never crashes; and a
// fault of the device is never blamed on a well-formed image.
#pragma once

#include <string>
#include <vector>

#include "device_simulator.h"

namespace orvan::sweep {

// How the tool's run ended, as the sweep saw it from outside.
struct ToolEnd {
  bool timedOut = false;
  int signal = 0;      // a signal ended it
  int exitCode = -1;   // its exit code otherwise
  std::string stdOut;  // what `update --json` printed
};

struct Verdict {
  std::string outcome;    // "completed", "failed", "not_detected", ... or "hang", "crash"
  std::string violation;  // empty when the run kept the rule
};

// `uploads`: what the device took in this run. `mustSend`: the upload commands a completed run
// must have had accepted ("KSU", "KRU", "USG", "VUD").
Verdict Judge(const ToolEnd& end, const std::vector<sim::ReceivedUpload>& uploads,
              const std::vector<std::string>& mustSend);

}  // namespace orvan::sweep
