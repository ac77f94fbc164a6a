// The well-formed images the update fuzzer sends, written once into a temporary folder, with
// what the device must receive from each (read independently of the tool, as the simulator
// does), and the first bytes of an input that picks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/file_check.h"
#include "app/memory_view.h"
#include "app/tool_state.h"
#include "expected_image.h"

namespace orvan::fuzz {

struct FuzzImage {
  std::string path;
  FileCheckResult check;  // as "Open" checked it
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
// What the dialog holds when "Start FW Update" is clicked for this setup: the checked file, the
// device (model 3, version 100 where it is not the file's) and "FW Overwrite".
void PrepareRun(const RunSetup& setup, ToolState& state, MemoryView& view);
// The header of a seed that runs image 0 with the device's versions all different.
std::vector<std::uint8_t> SeedSetup(std::size_t image);

}  // namespace orvan::fuzz
