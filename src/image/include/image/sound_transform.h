// The fixed transform that sound data pass through before the device receives them.
// Images store sound data in "file form"; SoundTransform turns it into "wire form" (what the
// device receives and what carries the sound version in its last 12 bytes).
// InverseSoundTransform turns wire form back into file form; only the image builder and the
// simulator's checks need it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvan {

// In place, one 4-byte group at a time; length must be a multiple of 4.
void SoundTransform(std::uint8_t* data, std::size_t length);
void InverseSoundTransform(std::uint8_t* data, std::size_t length);

}  // namespace orvan
