// The interrupt watch on Windows: a console control handler for Ctrl-C and Ctrl-Break that sets
// an event, and a thread that waits on it. A program started with Ctrl-C ignored (a new
// process group) gets no Ctrl-C from the console, so it stays ignored.
#include <windows.h>

#include <atomic>
#include <thread>

#include "interrupt_watch.h"

namespace orvan::cli {

namespace {

constexpr int kInterruptedExitCode = 130;  // as for SIGINT

std::atomic<int> exitCode{0};
std::atomic<HANDLE> wakeEvent{nullptr};

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
    return FALSE;
  }
  int none = 0;
  if (!exitCode.compare_exchange_strong(none, kInterruptedExitCode)) {
    return FALSE;  // the second one: the default handling ends the program at once
  }
  const HANDLE event = wakeEvent.load();
  if (event == nullptr) {
    return FALSE;
  }
  SetEvent(event);
  return TRUE;
}

}  // namespace

struct InterruptWatch::Impl {
  std::function<void()> onInterrupt;
  HANDLE event = nullptr;
  std::atomic<bool> quit{false};
  std::thread thread;
  bool installed = false;
};

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt)
    : impl_(std::make_unique<Impl>()) {
  impl_->onInterrupt = std::move(onInterrupt);
  exitCode.store(0);
  impl_->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (impl_->event == nullptr) {
    return;  // no watch: Ctrl-C keeps its default effect
  }
  wakeEvent.store(impl_->event);
  impl_->thread = std::thread([impl = impl_.get()] {
    for (;;) {
      WaitForSingleObject(impl->event, INFINITE);
      if (impl->quit.load()) {
        return;
      }
      if (exitCode.load() != 0) {
        impl->onInterrupt();
        return;
      }
    }
  });
  impl_->installed = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != FALSE;
}

InterruptWatch::~InterruptWatch() {
  if (impl_->installed) {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  }
  wakeEvent.store(nullptr);
  if (impl_->thread.joinable()) {
    impl_->quit.store(true);
    SetEvent(impl_->event);
    impl_->thread.join();
  }
  if (impl_->event != nullptr) {
    CloseHandle(impl_->event);
  }
}

int InterruptWatch::ExitCode() const {
  return exitCode.load();
}

}  // namespace orvan::cli
