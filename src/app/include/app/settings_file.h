// Private-profile (INI) settings: case-insensitive sections and keys, defaults for missing
// keys, other content kept on write. Every write replaces the file atomically and durably (a
// temporary file beside it, flushed to the disk, renamed over it), so a crash or a power cut
// leaves the old or the new file, never a mix; keys written together are old or new together.
// A write keeps the file's mode, goes through a symbolic link to the file it names (the link
// stays), and fails on a read-only file, leaving it as it is.
// Only a regular file is read, and only its first 64 KiB: a FIFO, a device or a folder under
// the name reads as missing (at once: it is never opened in a way that waits), a key beyond
// the first 64 KiB as absent, and a write leaves all of them as they are (it fails). A UTF-8
// byte-order mark at the start is no part of the first line and is kept on write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace orvan {

class SettingsFile {
 public:
  explicit SettingsFile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // Creates the file, empty, when it does not exist; leaves an existing file unchanged.
  bool EnsureExists() const;

  // The value, or defaultValue when the section or key is missing; at most maxChars
  // characters (the buffer size less its terminator), as GetPrivateProfileString cuts it.
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view defaultValue, std::size_t maxChars) const;
  std::int32_t GetInt(std::string_view section, std::string_view key,
                      std::int32_t defaultValue) const;
  // Writes one key; returns false when the file could not be replaced.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value) const;
  // Writes several keys of one section in one replace of the file: a reader (and a crash)
  // sees all of them old or all of them new. False, nothing written, when one cannot be.
  using KeyValue = std::pair<std::string_view, std::string_view>;
  bool WriteStrings(std::string_view section, std::initializer_list<KeyValue> values) const;

  // Removes the temporary files that writes killed before their rename left beside the file:
  // those named as this class names them, of processes that no longer run.
  void RemoveLeftoverTemporaries() const;

 private:
  std::string path_;
};

}  // namespace orvan
