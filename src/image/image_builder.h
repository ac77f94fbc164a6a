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
  std::uint16_t version = 1;       // 1..1023
  std::uint8_t modelCode = 0;      // written into the trailer's version word (Main: the model)
  std::string tag;                 // empty: the section's own tag ("MAI", "RDM", "GPS")
  std::uint8_t padByte = 0xFF;     // filler of the padded region
};

struct ImageSpec {
  std::uint8_t modelCode = 3;  // Main trailer's model code
  std::optional<SectionSpec> main, sub, gps;
  // Sound data in wire form (as the device receives it); stored transformed. Its last 12
  // bytes are the version block: version = little-endian bytes S-12, S-11.
  std::optional<std::vector<std::uint8_t>> sound;
};

// The bytes of the image.
std::vector<std::uint8_t> BuildImage(const ImageSpec& spec);

// Wire-form sound data of `size` bytes (a multiple of 4, at least 12) whose version block
// carries `version`; the rest is a deterministic pattern.
std::vector<std::uint8_t> MakeSoundData(std::size_t size, std::uint16_t version);

// Deterministic pattern of firmware bytes for tests and demos.
std::vector<std::uint8_t> MakePatternData(std::size_t size, std::uint32_t seed);

}  // namespace orvan
