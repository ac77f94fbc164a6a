// What the device should receive from an image: for each section the bytes the tool sends (the
// padded section data, filled with spaces where the file ends early) and the version in its
// trailer; for the sound data the whole 1024-byte blocks in wire form (after SoundTransform)
// and the sound version from the SoundVersionBlock. Read with plain file reads, independent of
// the tool's own image reader, so that it can check the tool.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::sim {

struct ExpectedPart {
  bool present = false;
  std::vector<std::uint8_t> wire;              // the bytes the device should receive
  std::uint16_t version = 0;                   // section: trailer version number (0: unreadable)
  std::array<std::uint8_t, 2> soundVersion{};  // sound: the two bytes "RVV" reports
  bool versionKnown = false;
};

struct ExpectedImage {
  ExpectedPart main, sub, gps, sound;

  // The part that an upload command ("KSU", "KRU", "USG", "VUD") carries; nullptr otherwise.
  const ExpectedPart* ForCommand(std::string_view command) const;

  static std::optional<ExpectedImage> Load(const std::string& path, std::string* error = nullptr);
};

}  // namespace orvan::sim
