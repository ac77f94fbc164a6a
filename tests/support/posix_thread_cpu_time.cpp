/*
 * Adds the user and system time that getrusage reports, for the calling thread where RUSAGE_THREAD
 * exists and for the whole process otherwise.
 */
#include "support/serial_test_helpers.h"

#include <sys/resource.h>

namespace orvan::test {

std::chrono::microseconds ThreadCpuTime() {
  rusage usage{};
#if defined(RUSAGE_THREAD)
  getrusage(RUSAGE_THREAD, &usage);
#else
  getrusage(RUSAGE_SELF, &usage);
#endif
  const auto micros = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

}  // namespace orvan::test
