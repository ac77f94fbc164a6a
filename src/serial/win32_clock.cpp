// The Windows tick counter (GetTickCount: milliseconds, wrapping after 49.7 days) and Sleep.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "serial/clock.h"

namespace orvan {
namespace {

class Win32Clock final : public Clock {
 public:
  std::uint32_t TickCount() override { return static_cast<std::uint32_t>(GetTickCount()); }
  void Sleep(std::uint32_t ms) override { ::Sleep(ms); }
};

}  // namespace

Clock& SystemClock() {
  static Win32Clock clock;
  return clock;
}

}  // namespace orvan
