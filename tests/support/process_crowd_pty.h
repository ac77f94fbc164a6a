// A machine as busy as a desktop, for tests whose fault hides behind the time a look at every
// process takes: many idle processes with descriptors open (as a desktop session has them), and
// optionally a spinning process per core. Bounded and cleaned up: the children end when the
// crowd is destroyed, and with the test process if it dies first.
#pragma once

#include <sys/types.h>

#include <vector>

namespace orvan::test {

class ProcessCrowd {
 public:
  // `idle` processes holding `descriptors` open descriptors each, and `spinners` processes that
  // keep a core busy at the lowest priority.
  ProcessCrowd(int idle, int descriptors, int spinners = 0);
  ~ProcessCrowd();
  ProcessCrowd(const ProcessCrowd&) = delete;
  ProcessCrowd& operator=(const ProcessCrowd&) = delete;

  int Started() const { return static_cast<int>(children_.size()); }

 private:
  std::vector<pid_t> children_;
  int release_ = -1;  // the idle children wait for its end to close
};

}  // namespace orvan::test
