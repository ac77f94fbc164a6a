// Windows: opening a pipe or a device such as CON does not wait, reading it would; so the kind
// of file is looked at through the open file, before anything is read.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "settings_read.h"

namespace orvan {

std::optional<SettingsText> ReadSettingsText(const std::string& path, std::size_t maxBytes) {
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    return std::nullopt;
  }
  struct _stat64 status {};
  if (_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    return std::nullopt;
  }
  // One byte beyond the limit tells whether the file holds more.
  std::string bytes(maxBytes + 1, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, INT_MAX);
    const int got = _read(fd, bytes.data() + done, static_cast<unsigned>(chunk));
    if (got < 0) {
      _close(fd);
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  _close(fd);
  SettingsText text;
  text.whole = done <= maxBytes;
  bytes.resize(text.whole ? done : maxBytes);
  text.bytes = std::move(bytes);
  return text;
}

}  // namespace orvan
