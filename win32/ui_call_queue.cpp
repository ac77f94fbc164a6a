/*
 * Hands actions from worker threads to the thread that calls RunPending, through a deque guarded
 * by one mutex. Post appends and calls the wake function only when no wake is outstanding.
 * PostAndWait wraps its action so that finishing it signals a condition variable, and Close ends
 * both waiting and running.
 */
#include "ui_call_queue.h"

#include <memory>

namespace orvan::win32 {

UiCallQueue::UiCallQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

bool UiCallQueue::Post(std::function<void()> action) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_)
      return false;
    actions_.push_back(std::move(action));
    wake = !wakePending_;
    wakePending_ = true;
  }
  if (wake)
    wake_();
  return true;
}

bool UiCallQueue::PostAndWait(std::function<void()> action) {
  auto ran = std::make_shared<bool>(false);
  const bool queued = Post([this, ran, action = std::move(action)] {
    action();
    std::lock_guard lock(mutex_);
    *ran = true;
    ran_.notify_all();
  });
  if (!queued)
    return false;
  std::unique_lock lock(mutex_);
  ran_.wait(lock, [&] { return *ran || closed_; });
  return *ran;
}

void UiCallQueue::RunPending() {
  std::unique_lock lock(mutex_);
  // Cleared before an action is taken, so a Post made while one runs wakes again and a nested
  // message loop can pick it up.
  wakePending_ = false;
  while (!actions_.empty() && !closed_) {
    auto action = std::move(actions_.front());
    actions_.pop_front();
    lock.unlock();
    action();  // may run RunPending again from a nested message loop
    lock.lock();
  }
}

void UiCallQueue::Close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(actions_);
  }
  ran_.notify_all();
  // `dropped` is destroyed here, outside the lock.
}

bool UiCallQueue::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace orvan::win32
