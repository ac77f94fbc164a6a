// Calls from worker threads to the dialog's thread. A worker queues an action and asks the
// dialog's thread to run the queue (the dialog posts itself a window message); the dialog's
// thread runs the actions in the order they were queued, one at a time, so an action that
// opens a nested message loop (a message box) lets the later ones run meanwhile and keeps
// each thread's calls in order.
//
// Threading: Post, PostAndWait and Close may be called from any thread; RunPending only on
// the dialog's thread. Nothing here waits for the dialog's thread except PostAndWait, and
// Close releases that wait, so the dialog's thread may join a worker after Close.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace orvan::win32 {

class UiCallQueue {
 public:
  // `wake` asks the dialog's thread to call RunPending; it is called without the lock held,
  // at most once until RunPending has started.
  explicit UiCallQueue(std::function<void()> wake);
  UiCallQueue(const UiCallQueue&) = delete;
  UiCallQueue& operator=(const UiCallQueue&) = delete;

  // Queues `action`; after Close it is dropped. Returns whether it was queued.
  bool Post(std::function<void()> action);
  // Queues `action` and waits until it has run, or until Close. True when it ran.
  bool PostAndWait(std::function<void()> action);
  // Runs the queued actions, including those queued while it runs.
  void RunPending();
  // Drops the queued actions, refuses new ones and releases every PostAndWait.
  void Close();
  bool Closed() const;

 private:
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::condition_variable ran_;
  std::deque<std::function<void()>> actions_;
  bool wakePending_ = false;
  bool closed_ = false;
};

}  // namespace orvan::win32
