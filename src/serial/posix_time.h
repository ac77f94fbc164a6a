// Time on POSIX systems for the serial layer's own sources: CLOCK_MONOTONIC, so that a change
// of the wall-clock time never stretches or cuts a deadline, and a sleep that a signal does not
// cut short. The tool's Clock and the POSIX serial backend both use them.
#pragma once

#include <cstdint>

namespace orvan {

std::int64_t MonotonicMs();  // milliseconds since an arbitrary start
void SleepMs(std::uint32_t ms);

}  // namespace orvan
