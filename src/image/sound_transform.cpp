// The sound transform, stated once for the whole tool (the update run, the file check, the
// image builder and the simulator all call these two functions).
//
// A 4-byte group is read as sixteen 2-bit fields: field f (0..15) is bits 2*(f%4)..2*(f%4)+1
// of byte f/4. Output field f takes input field kFieldSource[f], where
// kFieldSource[f] = (5 * f + 3) mod 16 (5 is coprime with 16, so this is a permutation and
// every output byte gathers fields from several input bytes). Then kSoundOffset (0x5A) is
// added, modulo 256, to each of the four output bytes. The inverse subtracts the constant and
// moves the fields back.
#include "image/sound_transform.h"

#include <array>

namespace orvan {
namespace {

constexpr std::uint8_t kSoundOffset = 0x5A;

constexpr std::array<std::uint8_t, 16> MakeFieldSource() {
  std::array<std::uint8_t, 16> source{};
  for (unsigned f = 0; f < 16; ++f) {
    source[f] = static_cast<std::uint8_t>((5 * f + 3) % 16);
  }
  return source;
}

constexpr std::array<std::uint8_t, 16> kFieldSource = MakeFieldSource();

unsigned Field(const std::uint8_t* group, unsigned f) {
  return (group[f / 4] >> (2 * (f % 4))) & 3u;
}

void SetField(std::uint8_t* group, unsigned f, unsigned value) {
  group[f / 4] = static_cast<std::uint8_t>(group[f / 4] | (value << (2 * (f % 4))));
}

}  // namespace

void SoundTransform(std::uint8_t* data, std::size_t length) {
  for (std::size_t i = 0; i + 4 <= length; i += 4) {
    std::uint8_t* group = data + i;
    std::uint8_t out[4] = {0, 0, 0, 0};
    for (unsigned f = 0; f < 16; ++f) {
      SetField(out, f, Field(group, kFieldSource[f]));
    }
    for (unsigned b = 0; b < 4; ++b) {
      group[b] = static_cast<std::uint8_t>(out[b] + kSoundOffset);
    }
  }
}

void InverseSoundTransform(std::uint8_t* data, std::size_t length) {
  for (std::size_t i = 0; i + 4 <= length; i += 4) {
    std::uint8_t* group = data + i;
    std::uint8_t shifted[4];
    for (unsigned b = 0; b < 4; ++b) {
      shifted[b] = static_cast<std::uint8_t>(group[b] - kSoundOffset);
    }
    std::uint8_t out[4] = {0, 0, 0, 0};
    for (unsigned f = 0; f < 16; ++f) {
      SetField(out, kFieldSource[f], Field(shifted, f));
    }
    for (unsigned b = 0; b < 4; ++b) {
      group[b] = out[b];
    }
  }
}

}  // namespace orvan
