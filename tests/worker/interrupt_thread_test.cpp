// The interrupt thread calls its callback once, at the first interrupt, however many come, and
// its end quits the source and waits for the thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "worker/interrupt_thread.h"

namespace orvan {
namespace {

// Interrupts handed in by the test, in order; Quit() ends the waiting.
class QueuedInterrupts : public InterruptSource {
 public:
  void Interrupt() {
    std::lock_guard lock(mutex_);
    pending_.push_back(true);
    wake_.notify_all();
  }
  bool WaitForInterrupt() override {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !pending_.empty(); });
    const bool interrupt = pending_.front();
    pending_.pop_front();
    return interrupt;
  }
  void Quit() override {
    std::lock_guard lock(mutex_);
    pending_.push_back(false);
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<bool> pending_;
};

TEST(InterruptThreadTest, CallsOnceAtTheFirstInterruptAndEndsWhenDestroyed) {
  QueuedInterrupts source;
  std::atomic<int> calls{0};
  {
    InterruptThread thread(source, [&calls] { ++calls; });
    source.Interrupt();
    source.Interrupt();
  }  // the interrupts queued before the quit are taken first
  EXPECT_EQ(calls.load(), 1);
}

TEST(InterruptThreadTest, NoInterruptNoCall) {
  QueuedInterrupts source;
  std::atomic<int> calls{0};
  {
    InterruptThread thread(source, [&calls] { ++calls; });
  }
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace orvan
