// Private-profile (INI) settings: case-insensitive sections and keys, defaults for missing
// keys, other content kept on write. Every write replaces the file atomically (a temporary
// file renamed over it), so a crash never leaves it half written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

 private:
  std::string path_;
};

}  // namespace orvan
