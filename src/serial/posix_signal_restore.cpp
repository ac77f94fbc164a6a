#include "posix_signal_restore.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

#include "serial/port_signal_restore.h"

namespace orvan {
namespace {

enum SlotState : int { kFree = 0, kBusy = 1, kReady = 2 };

// A fixed table: the handler can neither lock nor allocate. A program keeps a port per worker and
// at most a few lock files per port.
constexpr std::size_t kSlots = 256;
constexpr std::size_t kPathSize = 256;

struct Slot {
  std::atomic<int> state{kFree};
  int fd = -1;  // a terminal to put back, or -1
  termios settings{};
  bool clearExclusive = false;
  char path[kPathSize] = {};  // a file to remove, or ""
};

std::array<Slot, kSlots>& Table() {
  static std::array<Slot, kSlots> table;  // never destroyed before the handler can run
  return table;
}

// A free entry, marked busy until it is filled in.
int TakeSlot() {
  for (std::size_t i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (Table()[i].state.compare_exchange_strong(expected, kBusy)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void PutBack() {
  for (Slot& slot : Table()) {
    if (slot.state.load() != kReady) {
      continue;
    }
    if (slot.fd >= 0) {
      tcsetattr(slot.fd, TCSANOW, &slot.settings);
      if (slot.clearExclusive) {
        ioctl(slot.fd, TIOCNXCL);
      }
    }
    if (slot.path[0] != '\0') {
      unlink(slot.path);
    }
  }
}

void OnEndingSignal(int signal) {
  PutBack();
  // The handler was reset to the default on entry and the signal is not blocked in it: this
  // ends the program as the signal would have.
  raise(signal);
}

}  // namespace

int RestoreTerminalOnSignal(int fd, const termios& settings, bool clearExclusive) {
  const int index = TakeSlot();
  if (index >= 0) {
    Slot& slot = Table()[static_cast<std::size_t>(index)];
    slot.fd = fd;
    slot.settings = settings;
    slot.clearExclusive = clearExclusive;
    slot.path[0] = '\0';
    slot.state.store(kReady);
  }
  return index;
}

int RemoveFileOnSignal(const std::string& path) {
  if (path.size() >= kPathSize) {
    return -1;
  }
  const int index = TakeSlot();
  if (index >= 0) {
    Slot& slot = Table()[static_cast<std::size_t>(index)];
    slot.fd = -1;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(kReady);
  }
  return index;
}

void ForgetSignalSlot(int slot) {
  if (slot >= 0 && static_cast<std::size_t>(slot) < kSlots) {
    Table()[static_cast<std::size_t>(slot)].state.store(kFree);
  }
}

void PutBackPortsWhenSignalled() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO) != 0) {
      continue;  // ignored (nohup) or caught already: left as it is
    }
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace orvan
