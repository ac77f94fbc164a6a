// A FIFO in a test folder and a watchdog for it (POSIX builds): a reader that opens the FIFO
// blocks until a writer comes, so after a grace time the watchdog opens its write end and
// closes it again, over and over, until the test is done. A test of code that must refuse a
// FIFO thus fails instead of hanging when the code opens it all the same.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace orvan::test {

class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::string path,
                        std::chrono::milliseconds grace = std::chrono::milliseconds(3000))
      : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    thread_ = std::thread([this, grace] { Watch(grace); });
  }
  ~FifoWatchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;

  bool Made() const { return made_; }
  const std::string& path() const { return path_; }
  // How many blocked readers it had to set free.
  int Rescues() const {
    std::lock_guard lock(mutex_);
    return rescues_;
  }

 private:
  void Watch(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, grace, [this] { return done_; })) {
      return;
    }
    while (!done_) {
      // Opening the write end without blocking succeeds only while a reader waits.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        ::close(fd);
        ++rescues_;
      }
      wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; });
    }
  }

  std::string path_;
  bool made_ = false;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  int rescues_ = 0;
  std::thread thread_;
};

}  // namespace orvan::test
