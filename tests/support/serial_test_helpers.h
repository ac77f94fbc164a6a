// Small helpers shared by the serial link's tests: a trace that records which ports were
// opened, a clock that counts its sleeps, and the CPU time of the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "serial/byte_trace.h"
#include "serial/clock.h"

namespace orvan::test {

class OpenRecorder : public ByteTrace {
 public:
  void OnBytes(Direction, const std::uint8_t*, std::size_t, std::uint32_t) override {}
  void OnOpen(const char* name, std::uint32_t, LinkResult, std::uint32_t) override {
    opened.emplace_back(name);
  }
  std::vector<std::string> opened;
};

class SleepCountingClock : public Clock {
 public:
  std::uint32_t TickCount() override { return SystemClock().TickCount(); }
  void Sleep(std::uint32_t ms) override {
    ++sleeps;
    SystemClock().Sleep(ms);
  }
  int sleeps = 0;
};

// CPU time (user + system) the calling thread has used so far (POSIX builds only).
std::chrono::microseconds ThreadCpuTime();

}  // namespace orvan::test
