// The image the port-sharing tests update a device with.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image_builder.h"

namespace orvan::test {

// Model 3, every part at version 105, so that a device at version 100 gets all four, and each
// part big enough that a run holds the port for a while.
inline std::vector<std::uint8_t> PortSharingImage() {
  ImageSpec spec;
  spec.modelCode = 3;
  spec.main = PatternSection(3000, 105, 1);
  spec.sub = PatternSection(1500, 105, 2);
  spec.gps = PatternSection(700, 105, 3);
  spec.sound = MakeSoundData(4096, 105);
  return BuildImage(spec);
}

}  // namespace orvan::test
