// Builds well-formed image files. Used by orvan-fwimage, the tests, the demo and the
// simulator's expectations; the update tool itself never writes an image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvan {

struct SectionSpec {
  std::vector<std::uint8_t> data;  // the firmware bytes (size field = data.size())
  std::uint16_t version = 1;       // 1..1023 (0 makes an invalid trailer, for tests)
  std::uint8_t modelCode = 0;      // model bits of a Sub or GPS trailer (readers ignore them);
                                   // the Main trailer carries ImageSpec::modelCode instead
  std::string tag;                 // empty: the section's own tag ("MAI", "RDM", "GPS");
                                   // otherwise its first 3 bytes, NUL-filled (faulty images)
  std::uint8_t padByte = 0xFF;     // filler of the padded region
};

struct ImageSpec {
  std::uint8_t modelCode = 3;  // Main trailer's model code
  std::optional<SectionSpec> main, sub, gps;
  // Sound data in wire form (as the device receives it); stored transformed. Its last 12
  // bytes are the version block: version = little-endian bytes S-12, S-11.
  std::optional<std::vector<std::uint8_t>> sound;
};

// The bytes of the image. A section with empty data is absent (its size field is 0).
// Preconditions (checked by orvan-fwimage before it calls this; violations throw
// std::invalid_argument as programming errors): Main and GPS data below 2^24 bytes, Sub data
// below 2^32 - 512, sound data a multiple of 4 and at least 12 bytes.
std::vector<std::uint8_t> BuildImage(const ImageSpec& spec);

// Writes bytes to path (created or replaced). On failure returns false with *reason.
bool WriteImageFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                    std::string* reason = nullptr);

// Wire-form sound data of `size` bytes (a multiple of 4, at least 12) whose version block
// carries `version`; the rest is a deterministic pattern.
std::vector<std::uint8_t> MakeSoundData(std::size_t size, std::uint16_t version);

// Deterministic pattern of firmware bytes for tests and demos.
std::vector<std::uint8_t> MakePatternData(std::size_t size, std::uint32_t seed);

// A section of `size` pattern bytes (MakePatternData with `seed`) carrying `version`.
SectionSpec PatternSection(std::size_t size, std::uint16_t version, std::uint32_t seed);

}  // namespace orvan
