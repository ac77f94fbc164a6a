#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "regular_file.h"

namespace orvan {
namespace {

// Why the file of this mode is no image file, or nullptr for a regular file.
const char* RefusalOf(mode_t mode) {
  if (S_ISREG(mode)) {
    return nullptr;
  }
  if (S_ISDIR(mode)) {
    return "Is a directory";
  }
  if (S_ISFIFO(mode)) {
    return "not a regular file (a FIFO)";
  }
  if (S_ISCHR(mode)) {
    return "not a regular file (a character device)";
  }
  if (S_ISBLK(mode)) {
    return "not a regular file (a block device)";
  }
  if (S_ISSOCK(mode)) {
    return "not a regular file (a socket)";
  }
  return "not a regular file";
}

std::FILE* Refuse(std::string* reason, const char* text) {
  *reason = text;
  return nullptr;
}

}  // namespace

std::FILE* OpenRegularFile(const std::string& path, std::string* reason) {
  // Looked at first, so that a device is not even opened (opening a serial port, say, changes
  // its lines).
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) {
    return Refuse(reason, std::strerror(errno));
  }
  if (const char* refusal = RefusalOf(before.st_mode)) {
    return Refuse(reason, refusal);
  }
  // Without blocking, and looked at again through the descriptor: the path may have been
  // replaced by a FIFO meanwhile, whose open would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return Refuse(reason, std::strerror(errno));
  }
  struct stat opened {};
  const char* refusal =
      ::fstat(fd, &opened) != 0 ? std::strerror(errno) : RefusalOf(opened.st_mode);
  const int flags = refusal == nullptr ? ::fcntl(fd, F_GETFL) : -1;
  if (refusal == nullptr && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
    refusal = std::strerror(errno);
  }
  std::FILE* file = refusal == nullptr ? ::fdopen(fd, "rb") : nullptr;
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    return Refuse(reason, refusal != nullptr ? refusal : std::strerror(error));
  }
  return file;
}

}  // namespace orvan
