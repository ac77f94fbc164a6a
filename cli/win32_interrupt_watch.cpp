// The interrupt watch on Windows: a console control handler for Ctrl-C and Ctrl-Break that sets
// an event, which is the source of the core's interrupt thread. A program started with Ctrl-C
// ignored (a new process group) gets no Ctrl-C from the console, so it stays ignored.
#include <windows.h>

#include <atomic>
#include <optional>

#include "interrupt_watch.h"
#include "worker/interrupt_thread.h"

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

struct InterruptWatch::Impl : InterruptSource {
  HANDLE event = nullptr;
  std::atomic<bool> quit{false};
  std::optional<InterruptThread> thread;
  bool installed = false;

  bool WaitForInterrupt() override {
    for (;;) {
      WaitForSingleObject(event, INFINITE);
      if (quit.load()) {
        return false;
      }
      if (exitCode.load() != 0) {
        return true;
      }
    }
  }

  void Quit() override {
    quit.store(true);
    SetEvent(event);
  }
};

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt)
    : impl_(std::make_unique<Impl>()) {
  exitCode.store(0);
  impl_->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (impl_->event == nullptr) {
    return;  // no watch: Ctrl-C keeps its default effect
  }
  wakeEvent.store(impl_->event);
  impl_->thread.emplace(*impl_, std::move(onInterrupt));
  impl_->installed = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != FALSE;
}

InterruptWatch::~InterruptWatch() {
  if (impl_->installed) {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  }
  wakeEvent.store(nullptr);
  impl_->thread.reset();  // quits the source and waits for the thread
  if (impl_->event != nullptr) {
    CloseHandle(impl_->event);
  }
}

int InterruptWatch::ExitCode() const {
  return exitCode.load();
}

}  // namespace orvan::cli
