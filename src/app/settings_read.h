// The platform's part of reading the settings file. It is read as an image file is: a regular
// file only, opened without waiting, and only its first bytes. A FIFO, a device or a folder
// under the settings name reads as missing: opening a FIFO would wait for a writer for ever,
// and a device such as /dev/zero never ends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace orvan {

struct SettingsText {
  std::string bytes;  // at most the limit asked for
  bool whole = true;  // false when the file holds more than the limit
};

// The first maxBytes bytes of the regular file at path (through symbolic links); nothing when
// there is no such file, it is no regular file or it cannot be read.
std::optional<SettingsText> ReadSettingsText(const std::string& path, std::size_t maxBytes);

}  // namespace orvan
