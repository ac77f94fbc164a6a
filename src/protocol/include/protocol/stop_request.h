// A request to stop, made once by one thread (the command line's interrupt watch) and read by
// the threads that work for it: the update run between its blocks and exchange steps, and the
// wait for the device between its detection cycles, which it wakes at once.
//
// Threading: any thread may call every member; Request() is not for a signal handler (it takes
// a mutex): a handler hands the signal to a thread that calls it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvan {

class StopRequest {
 public:
  void Request() {
    {
      std::lock_guard lock(mutex_);
      requested_.store(true);
    }
    wake_.notify_all();
  }

  bool Requested() const { return requested_.load(); }

  // Sleeps for `duration`, or less when a stop is requested meanwhile: true when it was.
  bool WaitFor(std::chrono::steady_clock::duration duration) const {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, duration, [this] { return requested_.load(); });
  }

 private:
  std::atomic<bool> requested_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
};

}  // namespace orvan
