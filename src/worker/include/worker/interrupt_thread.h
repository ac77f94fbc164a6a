// The thread that turns an interrupt into a stop. A front-end's signal watch (Ctrl-C, SIGTERM,
// SIGHUP: the platform's part) is the source: it blocks until an interrupt comes or it is told
// to quit; this thread waits on it and calls onInterrupt once, at the first interrupt, off the
// signal handler, where a stop may take locks.
//
// Threading: construct and destroy on one thread; onInterrupt runs on the interrupt thread and
// must not block for long.
#pragma once

#include <functional>
#include <thread>

namespace orvan {

class InterruptSource {
 public:
  virtual ~InterruptSource() = default;
  // Blocks until an interrupt comes (true) or Quit() was called (false).
  virtual bool WaitForInterrupt() = 0;
  // From another thread: WaitForInterrupt returns false, now or at its next call.
  virtual void Quit() = 0;
};

class InterruptThread {
 public:
  InterruptThread(InterruptSource& source, std::function<void()> onInterrupt);
  ~InterruptThread();  // source.Quit(), then waits for the thread (and a running onInterrupt)
  InterruptThread(const InterruptThread&) = delete;
  InterruptThread& operator=(const InterruptThread&) = delete;

 private:
  InterruptSource& source_;
  std::thread thread_;
};

}  // namespace orvan
