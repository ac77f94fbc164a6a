#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "worker/append_log.h"

namespace orvan {

namespace {

// Why a file of this mode takes no log lines, or nullptr for a regular file.
const char* RefusalOf(mode_t mode) {
  if (S_ISREG(mode)) {
    return nullptr;
  }
  if (S_ISLNK(mode)) {
    return "it is a symbolic link; name the file itself";
  }
  if (S_ISDIR(mode)) {
    return "it is a folder";
  }
  if (S_ISFIFO(mode)) {
    return "it is a FIFO, not a regular file";
  }
  return "it is not a regular file";
}

std::string ErrnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The whole buffer, resuming after a signal; false at the first failure or a write of 0.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      if (wrote == 0) {
        errno = ENOSPC;
      }
      return false;
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// Holds the file's exclusive lock for its scope; waits for other processes' lines.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    int result;
    do {
      result = ::flock(fd_, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    locked_ = result == 0;
  }
  ~FileLock() {
    if (locked_) {
      ::flock(fd_, LOCK_UN);
    }
  }
  bool Locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// A file just created is on the disk only once its folder's entry is: the records flushed into
// it would otherwise go with it at a power loss.
void SyncFolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::unique_ptr<AppendLog> AppendLog::Open(const std::string& path, std::string* error) {
  // Looked at first, so that a FIFO or a device is not even opened (an open can block or
  // change a port's lines).
  struct stat before {};
  const bool existed = ::lstat(path.c_str(), &before) == 0;
  if (existed) {
    if (const char* refusal = RefusalOf(before.st_mode)) {
      *error = refusal;
      return nullptr;
    }
  }
  // Without blocking, and looked at again through the descriptor: the path may have been
  // replaced meanwhile. Read access lets Append see the file's last byte; a file that may only
  // be written is taken as well.
  // A symbolic link is never followed (it could make the tool append to any file it names),
  // also when one takes the file's place after the look above.
  constexpr int kFlags = O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(path.c_str(), O_RDWR | kFlags, 0644);
  if (fd < 0 && errno == EACCES) {
    fd = ::open(path.c_str(), O_WRONLY | kFlags, 0644);
  }
  if (fd < 0) {
    *error = errno == ELOOP ? RefusalOf(S_IFLNK) : std::strerror(errno);
    return nullptr;
  }
  struct stat opened {};
  const char* refusal =
      ::fstat(fd, &opened) != 0 ? "it cannot be examined" : RefusalOf(opened.st_mode);
  if (refusal != nullptr) {
    ::close(fd);
    *error = refusal;
    return nullptr;
  }
  if (!existed) {
    SyncFolderOf(path);
  }
  return std::unique_ptr<AppendLog>(new AppendLog(path, fd));
}

AppendLog::~AppendLog() {
  ::close(static_cast<int>(handle_));
}

bool AppendLog::Append(std::string_view line, std::string* error) {
  const int fd = static_cast<int>(handle_);
  std::lock_guard threads(mutex_);
  const FileLock lock(fd);
  if (!lock.Locked()) {
    *error = ErrnoText("cannot lock the file");
    return false;
  }
  struct stat now {};
  if (::fstat(fd, &now) != 0) {
    *error = ErrnoText("cannot examine the file");
    return false;
  }
  // A line cut short (a power loss, a writer that died mid-line) gets its line feed first.
  char last = '\n';
  const bool cutShort =
      now.st_size > 0 && ::pread(fd, &last, 1, now.st_size - 1) == 1 && last != '\n';
  std::string text(cutShort ? 1 : 0, '\n');
  text.append(line.data(), line.size());
  if (!WriteAll(fd, text.data(), text.size())) {
    *error = ErrnoText("cannot write to the file");
    // No half line stays behind for the next writer to run into.
    if (::ftruncate(fd, now.st_size) != 0) {
      *error += " (and cannot cut off what was written)";
    }
    return false;
  }
  if (::fsync(fd) != 0) {
    *error = ErrnoText("cannot flush the file to the disk");
    return false;
  }
  return true;
}

}  // namespace orvan
