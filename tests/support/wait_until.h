// Polls a condition that another thread or process makes true, for tests that cannot be told
// when it happens.
#pragma once

#include <chrono>
#include <thread>

namespace orvan::test {

// True as soon as `condition()` holds; false when it still does not after `limit`.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace orvan::test
