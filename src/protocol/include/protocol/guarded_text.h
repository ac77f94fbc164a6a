// A text that one thread writes while another reads it: every reader sees a whole old or a
// whole new value.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace orvan {

class GuardedText {
 public:
  std::string Get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void Set(std::string_view value) {
    std::string copy(value);  // made outside the lock; then the lock is held only for a swap
    std::lock_guard lock(mutex_);
    value_.swap(copy);
  }
  bool Equals(std::string_view other) const {
    std::lock_guard lock(mutex_);
    return value_ == other;
  }

 private:
  mutable std::mutex mutex_;
  std::string value_;
};

}  // namespace orvan
