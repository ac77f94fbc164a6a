// A log file that several threads and several processes append whole lines to: each line goes
// in one write, under an exclusive lock of the file, so no two lines ever mix, even on file
// systems where appends are not atomic; each is on the disk before Append returns. A line cut
// short by a power loss (the file does not end in a line feed) gets a line feed before the next
// line, so that line stays whole. Only a regular file is opened (created when missing): a FIFO,
// a folder or a device is refused unopened where the system allows, and so is a symbolic link
// (POSIX: never followed, not even one that takes the file's place while it is opened).
//
// Threading: Append may be called from any thread; the lines of threads take turns.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvan {

class AppendLog {
 public:
  // nullptr with *error set (in plain words) when the file cannot be opened for appending.
  static std::unique_ptr<AppendLog> Open(const std::string& path, std::string* error);
  ~AppendLog();
  AppendLog(const AppendLog&) = delete;
  AppendLog& operator=(const AppendLog&) = delete;

  // Appends `line`, which ends in '\n', and flushes it to the disk. False with *error set when
  // it could not; what a short write left of it is cut off again where the system allows.
  bool Append(std::string_view line, std::string* error);

  const std::string& Path() const { return path_; }

 private:
  AppendLog(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}

  const std::string path_;
  const std::intptr_t handle_;  // the platform's descriptor or handle
  std::mutex mutex_;            // the lock of the file is the process's: threads take turns here
};

}  // namespace orvan
