// Ctrl-C, SIGTERM and SIGHUP (on Windows: Ctrl-C and Ctrl-Break at the console) while a
// command runs: the first one calls onInterrupt, on the core's interrupt thread
// (worker/interrupt_thread.h), so that the command stops its work at the next safe point and
// ends with a word of what was done. From then on the signals have their default effect again, so a
// second one ends the program at once. A signal that the program was started with ignored (nohup, a
// parent's choice) stays ignored.
//
// The handler itself only notes the signal and wakes the interrupt thread (a self-pipe on
// POSIX, an event on Windows); nothing polls.
//
// Threading: one watch at a time in a program; construct and destroy it on one thread.
// onInterrupt runs on the interrupt thread and must not block for long.
#pragma once

#include <functional>
#include <memory>

namespace orvan::cli {

class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void()> onInterrupt);
  ~InterruptWatch();  // the dispositions the program had before; waits for onInterrupt
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // 0 while nothing came; else the exit code that tells what came: 128 + the signal's number
  // (130 SIGINT, 143 SIGTERM, 129 SIGHUP; 130 for Ctrl-C and Ctrl-Break on Windows).
  int ExitCode() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvan::cli
