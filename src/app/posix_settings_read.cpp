// POSIX: looked at with stat before the open, so that a device is not even opened (opening a
// serial port changes its lines); opened without blocking and looked at again through the
// descriptor, since the path may have become a FIFO meanwhile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "settings_read.h"

namespace orvan {

std::optional<SettingsText> ReadSettingsText(const std::string& path, std::size_t maxBytes) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) {
    return std::nullopt;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // One byte beyond the limit tells whether the file holds more.
  std::string bytes(maxBytes + 1, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  SettingsText text;
  text.whole = done <= maxBytes;
  bytes.resize(text.whole ? done : maxBytes);
  text.bytes = std::move(bytes);
  return text;
}

}  // namespace orvan
