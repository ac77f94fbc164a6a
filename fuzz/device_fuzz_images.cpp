/*
 * Builds a few images on disk and turns the first bytes of a fuzz input into the inputs of an
 * update run. ReadSetup decodes those bytes, and RunInputsFor combines the result with the image
 * it selects. Both call FuzzImages, whose first call builds the set that later calls share.
 */
#include "device_fuzz_images.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "image/image_builder.h"
#include "image/image_bytes.h"
#include "image/image_format.h"

namespace orvan::fuzz {

namespace {

// The position here is the image number. ReadSetup takes a byte modulo the count, so adding or
// reordering entries changes which image a saved input runs.
std::vector<ImageSpec> Specs() {
  std::vector<ImageSpec> specs(4);
  specs[0].main = PatternSection(600, 101, 1);
  specs[0].sub = PatternSection(100, 102, 2);
  specs[0].gps = PatternSection(100, 103, 3);
  specs[0].sound = MakeSoundData(2048, 5);
  specs[1].main = PatternSection(1, 7, 4);    // Main alone, one block
  specs[2].main = PatternSection(512, 9, 5);  // a whole 512 gains a block: 2 blocks
  specs[2].gps = PatternSection(600, 11, 6);
  specs[2].sound = MakeSoundData(1024 + 12, 3);
  specs[3].main = PatternSection(1100, 12, 7);
  specs[3].sub = PatternSection(700, 13, 8);
  specs[3].sound = MakeSoundData(3072, 2);
  return specs;
}

}  // namespace

const std::vector<FuzzImage>& FuzzImages() {
  static const std::vector<FuzzImage> images = [] {
    std::string folder =
        (std::filesystem::temp_directory_path() / "orvan-device-fuzz-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so folder must be a writable string.
    if (mkdtemp(folder.data()) == nullptr) {
      std::perror("device fuzzer: mkdtemp");
      std::abort();
    }
    // The images live as long as the process; a normal exit takes the folder along.
    static std::string made;
    made = folder;
    // The handler can capture nothing, hence the static copy of the path. That copy is constructed
    // before the handler is registered, so it is destroyed only after the handler has run.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    std::vector<FuzzImage> built;
    const std::vector<ImageSpec> specs = Specs();
    for (std::size_t i = 0; i < specs.size(); ++i) {
      FuzzImage image;
      image.path = folder + "/image" + std::to_string(i) + ".bin";
      std::string reason;
      if (!WriteImageFile(image.path, BuildImage(specs[i]), &reason)) {
        std::fprintf(stderr, "device fuzzer: %s\n", reason.c_str());
        std::abort();
      }
      image.bytes = ReadImageBytes(image.path, &reason);
      if (image.bytes == nullptr) {
        std::fprintf(stderr, "device fuzzer: %s\n", reason.c_str());
        std::abort();
      }
      image.check = CheckImage(image.bytes->data(), image.bytes->size(), CheckFlavour::OpenChoice);
      auto expected = sim::ExpectedImage::Load(image.path, &reason);
      // Both readers must accept the file, or runs would be judged against a bad image.
      if (!image.check.valid || !expected) {
        std::fprintf(stderr, "device fuzzer: image %zu is not well-formed: %s\n", i,
                     reason.c_str());
        std::abort();
      }
      image.expected = *expected;
      built.push_back(std::move(image));
    }
    return built;
  }();
  return images;
}

// Missing bytes count as zero: an empty input runs image 0 with no flags set and the first tick at
// 0xFFFFFFFF.
RunSetup ReadSetup(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[kSetupSize] = {};
  for (std::size_t i = 0; i < kSetupSize && i < size; ++i) {
    header[i] = data[i];
  }
  RunSetup setup;
  // With four images, a byte of 6 picks image 2, so no value is out of range.
  setup.image = header[0] % FuzzImages().size();
  setup.overwrite = (header[1] & 1) != 0;
  setup.sameMain = (header[1] & 2) != 0;
  setup.sameSub = (header[1] & 4) != 0;
  setup.sameGps = (header[1] & 8) != 0;
  // Up to 262 s before the tick counter wraps, so that the waits of most runs straddle it.
  setup.firstTick = 0xFFFFFFFFu - 4U * (header[2] | static_cast<std::uint32_t>(header[3]) << 8);
  return setup;
}

// setup.image indexes the vector unchecked; ReadSetup keeps it in range, and a setup filled in by
// hand must do so too.
RunInputs RunInputsFor(const RunSetup& setup) {
  const FuzzImage& image = FuzzImages()[setup.image];
  RunInputs inputs;
  inputs.imageBytes = image.bytes;
  inputs.imagePath = image.path;
  inputs.file = image.check.Values();
  inputs.device.model = kAuloModelCode;
  inputs.device.main = setup.sameMain ? inputs.file.main : std::string("100");
  inputs.device.sub = setup.sameSub ? inputs.file.sub : std::string("100");
  inputs.device.gps = setup.sameGps ? inputs.file.gps : std::string("100");
  inputs.overwrite = setup.overwrite;
  return inputs;
}

// Same byte order as ReadSetup: image, flags, then the tick offset, low byte first. 0x10 is 16, so
// the run starts 64 ticks below 0xFFFFFFFF.
std::vector<std::uint8_t> SeedSetup(std::size_t image) {
  return {static_cast<std::uint8_t>(image), 0, 0x10, 0x00};
}

}  // namespace orvan::fuzz
