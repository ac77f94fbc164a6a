// The well-formed images the update fuzzer sends, written once into a temporary folder, with
// what the device must receive from each (read independently of the tool, as the simulator
// does), and the first bytes of an input that picks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "expected_image.h"
#include "image/image_bytes.h"
#include "image/image_check.h"
#include "update/run_update.h"

namespace orvan::fuzz {

struct FuzzImage {
  std::string path;
  ImageBytes bytes;        // the file read once, as every run sends it
  ImageCheckResult check;  // as "Open" checks it
  sim::ExpectedImage expected;
};

// Variant 0 is the fault sweep's image: Main 2 blocks, Sub 1, GPS 1, sound 2; the others vary
// the sections present and their sizes. Built on first use; aborts when they cannot be written.
const std::vector<FuzzImage>& FuzzImages();

// The input's header: which image, how the run starts.
struct RunSetup {
  std::size_t image = 0;
  bool overwrite = false;                                   // "FW Overwrite"
  bool sameMain = false, sameSub = false, sameGps = false;  // the device has the file's version
  std::uint32_t firstTick = 0;  // the tick counter at the start (near its wrap)
};
inline constexpr std::size_t kSetupSize = 4;
RunSetup ReadSetup(const std::uint8_t* data, std::size_t size);
// The run's inputs for this setup: the checked image (the file read once), the
// device (model 3, version 100 where it is not the file's) and "FW Overwrite".
RunInputs RunInputsFor(const RunSetup& setup);
// The header of a seed that runs image 0 with the device's versions all different.
std::vector<std::uint8_t> SeedSetup(std::size_t image);

}  // namespace orvan::fuzz
