// POSIX: open/write/fsync for the new file, rename to put it in place, fsync of the folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>

#include "settings_replace.h"

namespace orvan {
namespace {

bool WriteAll(int fd, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// The rename is durable once the folder that holds the file is on the disk too.
void SyncFolderOf(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

bool ReplaceWithContent(const std::string& target, const std::string& temp,
                        const std::string& content) {
  struct stat status {};
  const bool exists = ::stat(target.c_str(), &status) == 0;
  if (!exists && errno != ENOENT) {
    return false;
  }
  // A file without write permission stays as it is, even for a user (root) whom the
  // permission would not stop: its owner made it read-only.
  if (exists && (!S_ISREG(status.st_mode) || (status.st_mode & 0222) == 0 ||
                 ::access(target.c_str(), W_OK) != 0)) {
    return false;
  }
  // An existing file's replacement is private until it has the file's mode.
  const int fd =
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
  if (fd < 0) {
    return false;
  }
  if (exists) {
    ::fchmod(fd, status.st_mode & 07777);  // where the file system has no modes, it stays 0600
  }
  bool written = WriteAll(fd, content) && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolderOf(target);
  return true;
}

std::string_view SettingsLineEnd() {
  return "\n";  // LF, the platform's own text line end
}

long CurrentProcessId() {
  return static_cast<long>(::getpid());
}

bool ProcessIsRunning(long id) {
  if (id <= 0 || id > INT_MAX) {
    return false;
  }
  // EPERM: it runs, as another user.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

}  // namespace orvan
