// The interrupt watch on POSIX: sigaction handlers that write one byte into a pipe, whose
// other end is the source of the core's interrupt thread.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>

#include "interrupt_watch.h"
#include "worker/interrupt_thread.h"

namespace orvan::cli {

namespace {

constexpr std::array kSignals = {SIGINT, SIGTERM, SIGHUP};
constexpr char kSignalled = 's';
constexpr char kQuit = 'q';

// What the handler may touch: plain descriptors and lock-free atomics, set up before the
// handlers are installed.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> wakeWrite{-1};
std::atomic<int> firstSignal{0};
std::array<struct sigaction, kSignals.size()> previous{};
std::array<bool, kSignals.size()> installed{};

void OnSignal(int signal) {
  const int savedErrno = errno;
  int none = 0;
  firstSignal.compare_exchange_strong(none, signal);
  // The next signal has the effect it had before the watch: a second Ctrl-C ends at once.
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (installed[i]) {
      sigaction(kSignals[i], &previous[i], nullptr);
    }
  }
  const int fd = wakeWrite.load();
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t written = write(fd, &kSignalled, 1);
  }
  errno = savedErrno;
}

}  // namespace

struct InterruptWatch::Impl : InterruptSource {
  int pipe[2] = {-1, -1};
  std::optional<InterruptThread> thread;

  bool WaitForInterrupt() override {
    for (;;) {
      char byte = 0;
      const ssize_t got = read(pipe[0], &byte, 1);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      return got > 0 && byte != kQuit;
    }
  }

  void Quit() override {
    // A blocking write: the quit byte must arrive even behind a signal's byte.
    const int flags = fcntl(pipe[1], F_GETFL);
    fcntl(pipe[1], F_SETFL, flags & ~O_NONBLOCK);
    [[maybe_unused]] const ssize_t written = write(pipe[1], &kQuit, 1);
  }
};

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt)
    : impl_(std::make_unique<Impl>()) {
  firstSignal.store(0);
  if (pipe2(impl_->pipe, O_CLOEXEC) != 0) {
    return;  // no watch: the signals keep their default effect
  }
  fcntl(impl_->pipe[1], F_SETFL, O_NONBLOCK);  // the handler never waits
  wakeWrite.store(impl_->pipe[1]);
  impl_->thread.emplace(*impl_, std::move(onInterrupt));

  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    installed[i] = false;
    if (sigaction(kSignals[i], nullptr, &previous[i]) != 0 || previous[i].sa_handler == SIG_IGN) {
      continue;  // ignored by the parent's choice: left so
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int other : kSignals) {
      sigaddset(&action.sa_mask, other);  // one handler at a time
    }
    action.sa_flags = SA_RESTART;  // the program's own reads and writes go on
    installed[i] = true;           // before the handler can run
    if (sigaction(kSignals[i], &action, nullptr) != 0) {
      installed[i] = false;
    }
  }
}

InterruptWatch::~InterruptWatch() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (installed[i]) {
      sigaction(kSignals[i], &previous[i], nullptr);
      installed[i] = false;
    }
  }
  impl_->thread.reset();  // quits the source and waits for the thread
  wakeWrite.store(-1);
  for (const int fd : impl_->pipe) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

int InterruptWatch::ExitCode() const {
  const int signal = firstSignal.load();
  return signal == 0 ? 0 : 128 + signal;
}

}  // namespace orvan::cli
