// A function that runs on a stack of its own but on its caller's thread: Resume() runs it until
// it calls Yield() (or returns), and Yield(), from inside, goes back to whoever resumed it. The
// in-memory device runs its conversations so, in lock-step with the tool's reads and writes,
// without a thread of its own: a turn passes by a swap of stacks instead of a wake-up of
// another thread, which the scheduler of a loaded machine makes slow.
//
// Threading: one thread at a time resumes it (the thread of the tool under test). The
// sanitizers are told of every switch (AddressSanitizer's and ThreadSanitizer's fiber calls).
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <functional>

namespace orvan::test {

class DeviceFiber {
 public:
  explicit DeviceFiber(std::function<void()> body, std::size_t stackSize = std::size_t{1} << 17);
  ~DeviceFiber();  // the body must have returned
  DeviceFiber(const DeviceFiber&) = delete;
  DeviceFiber& operator=(const DeviceFiber&) = delete;

  void Resume();  // from outside: run the body until it yields or returns
  void Yield();   // from inside the body: back to the one who resumed it
  bool Finished() const { return finished_; }
  bool Inside() const { return inside_; }

 private:
  static void Entry(unsigned high, unsigned low);
  void EnterBody();

  std::function<void()> body_;
  std::size_t stackSize_;
  void* mapping_ = nullptr;  // the stack, with a guard page below it
  void* stack_ = nullptr;
  ucontext_t fiber_{};
  ucontext_t caller_{};
  bool finished_ = false;
  bool inside_ = false;
  // AddressSanitizer: the caller's stack while the body runs, and the fake stacks kept aside.
  // (Each sanitizer uses only its own; the rest are unused.)
  [[maybe_unused]] const void* callerStack_ = nullptr;
  [[maybe_unused]] std::size_t callerStackSize_ = 0;
  [[maybe_unused]] void* callerFakeStack_ = nullptr;
  [[maybe_unused]] void* fiberFakeStack_ = nullptr;
  // ThreadSanitizer: the body's fiber and the one that resumed it.
  [[maybe_unused]] void* tsanFiber_ = nullptr;
  [[maybe_unused]] void* tsanCaller_ = nullptr;
};

}  // namespace orvan::test
