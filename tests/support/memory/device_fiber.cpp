#include "device_fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVAN_FIBER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define ORVAN_FIBER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORVAN_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define ORVAN_FIBER_TSAN 1
#endif

#ifdef ORVAN_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef ORVAN_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace orvan::test {

namespace {

std::size_t PageSize() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The stack of the last fiber of this thread that ended, kept for the next one: a test or a
// fuzzer makes one device after another, and a fresh mapping each time costs more than a run.
struct SpareStack {
  void* mapping = nullptr;
  std::size_t size = 0;
  ~SpareStack() {
    if (mapping != nullptr) {
      munmap(mapping, size);
    }
  }
};
thread_local SpareStack spare;

}  // namespace

DeviceFiber::DeviceFiber(std::function<void()> body, std::size_t stackSize)
    : body_(std::move(body)), stackSize_(stackSize) {
  const std::size_t page = PageSize();
  if (spare.mapping != nullptr && spare.size == stackSize_ + page) {
    mapping_ = std::exchange(spare.mapping, nullptr);
  } else {
    mapping_ = mmap(nullptr, stackSize_ + page, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping_ == MAP_FAILED || mprotect(mapping_, page, PROT_NONE) != 0) {
      std::abort();  // a test machine without memory for a stack: nothing sensible to do
    }
  }
  if (getcontext(&fiber_) != 0) {
    std::abort();  // a test machine without memory for a stack: nothing sensible to do
  }
  stack_ = static_cast<char*>(mapping_) + page;
  fiber_.uc_stack.ss_sp = stack_;
  fiber_.uc_stack.ss_size = stackSize_;
  fiber_.uc_link = nullptr;  // the body never returns through here (EnterBody)
  const auto self = reinterpret_cast<std::uintptr_t>(this);
  makecontext(&fiber_, reinterpret_cast<void (*)()>(&DeviceFiber::Entry), 2,
              static_cast<unsigned>(self >> 32), static_cast<unsigned>(self & 0xFFFFFFFFU));
#ifdef ORVAN_FIBER_TSAN
  tsanFiber_ = __tsan_create_fiber(0);
#endif
}

DeviceFiber::~DeviceFiber() {
#ifdef ORVAN_FIBER_TSAN
  __tsan_destroy_fiber(tsanFiber_);
#endif
  if (spare.mapping == nullptr) {
    spare.mapping = mapping_;
    spare.size = stackSize_ + PageSize();
  } else {
    munmap(mapping_, stackSize_ + PageSize());
  }
}

void DeviceFiber::Entry(unsigned high, unsigned low) {
  const auto self = (static_cast<std::uintptr_t>(high) << 32) | static_cast<std::uintptr_t>(low);
  reinterpret_cast<DeviceFiber*>(self)->EnterBody();
}

void DeviceFiber::EnterBody() {
#ifdef ORVAN_FIBER_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &callerStack_, &callerStackSize_);
#endif
  body_();
  finished_ = true;
  inside_ = false;
  // Back to the last Resume() for good, by a switch rather than a return: nothing instrumented
  // may run on this stack once the sanitizers have been told it is left.
#ifdef ORVAN_FIBER_ASAN
  __sanitizer_start_switch_fiber(nullptr, callerStack_, callerStackSize_);  // this stack ends
#endif
#ifdef ORVAN_FIBER_TSAN
  __tsan_switch_to_fiber(tsanCaller_, 0);
#endif
  swapcontext(&fiber_, &caller_);
  std::abort();  // never resumed: Resume() does nothing once the body has ended
}

void DeviceFiber::Resume() {
  if (finished_ || inside_) {
    return;
  }
  inside_ = true;
#ifdef ORVAN_FIBER_TSAN
  tsanCaller_ = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(tsanFiber_, 0);
#endif
#ifdef ORVAN_FIBER_ASAN
  __sanitizer_start_switch_fiber(&callerFakeStack_, stack_, stackSize_);
#endif
  swapcontext(&caller_, &fiber_);
#ifdef ORVAN_FIBER_ASAN
  __sanitizer_finish_switch_fiber(callerFakeStack_, nullptr, nullptr);
#endif
}

void DeviceFiber::Yield() {
  inside_ = false;
#ifdef ORVAN_FIBER_ASAN
  __sanitizer_start_switch_fiber(&fiberFakeStack_, callerStack_, callerStackSize_);
#endif
#ifdef ORVAN_FIBER_TSAN
  __tsan_switch_to_fiber(tsanCaller_, 0);
#endif
  swapcontext(&fiber_, &caller_);
#ifdef ORVAN_FIBER_ASAN
  __sanitizer_finish_switch_fiber(fiberFakeStack_, &callerStack_, &callerStackSize_);
#endif
}

}  // namespace orvan::test
