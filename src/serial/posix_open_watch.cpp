#include "posix_open_watch.h"

#include <unistd.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif

#include <string>

namespace orvan {

OpenWatch::OpenWatch(int fd) {
#if defined(__linux__)
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The descriptor's link leads to the node it has open, whatever name opened it.
  const std::string node = "/proc/self/fd/" + std::to_string(fd);
  if (watch_ >= 0 && inotify_add_watch(watch_, node.c_str(), IN_OPEN) < 0) {
    ::close(watch_);
    watch_ = -1;
  }
#else
  (void)fd;
#endif
}

OpenWatch::~OpenWatch() {
  if (watch_ >= 0) {
    ::close(watch_);
  }
}

bool OpenWatch::QuietSinceCleanLook() {
  if (!clean_) {
    return false;
  }
  if (OpensPending()) {
    clean_ = false;
    return false;
  }
  return true;
}

void OpenWatch::BeginLook() {
  clean_ = false;
  while (OpensPending()) {
  }
}

// Reads what the watch has collected; true when there was anything.
bool OpenWatch::OpensPending() {
  if (watch_ < 0) {
    return false;
  }
  alignas(8) char events[4096];
  return ::read(watch_, events, sizeof events) > 0;
}

}  // namespace orvan
