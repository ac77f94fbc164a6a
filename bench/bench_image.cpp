/*
 * Writes the image files the benchmarks send and sets up the simulated devices that receive them.
 * WriteImage builds the sections, stores them in one file and returns its path and block counts;
 * DeviceConfig takes that path, so the image has to be written first. After a run, AllArrived
 * judges the uploads the started device recorded.
 */
#include "bench_image.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include "image/image_builder.h"
#include "image/image_format.h"

namespace orvan::bench {

namespace {

constexpr std::uint16_t kDeviceVersion = 100;  // the device runs older firmware
constexpr std::uint16_t kImageVersion = 105;

// A size of 0 must count no blocks, so it is answered without asking paddedSize.
std::uint32_t BlocksOf(std::size_t size) {
  return size == 0 ? 0 : paddedSize(static_cast<std::uint32_t>(size)) / 512;
}

}  // namespace

Image WriteImage(const std::filesystem::path& dir, const std::string& name, std::size_t mainSize,
                 std::size_t subSize, std::size_t gpsSize, std::size_t soundSize) {
  ImageSpec spec;
  const auto section = [](std::size_t size, std::uint32_t seed) {
    return PatternSection(size, kImageVersion, seed);
  };
  spec.main = section(mainSize, 1);
  spec.main->modelCode = kAuloModelCode;
  if (subSize > 0) {
    spec.sub = section(subSize, 2);
  }
  if (gpsSize > 0) {
    spec.gps = section(gpsSize, 3);
  }
  if (soundSize > 0) {
    spec.sound = MakeSoundData(soundSize, kImageVersion);
  }
  const std::vector<std::uint8_t> bytes = BuildImage(spec);
  Image image;
  image.path = (dir / name).string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a caller can hand the path to another process.
  std::ofstream(image.path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  image.mainBlocks = BlocksOf(mainSize);
  image.subBlocks = BlocksOf(subSize);
  image.gpsBlocks = BlocksOf(gpsSize);
  // Sound is counted in 1024-byte blocks, not 512: 64 KiB gives 64. The division drops a
  // remainder.
  image.soundBlocks = static_cast<std::uint32_t>(soundSize / 1024);
  return image;
}

Image WriteBenchmarkImage(const std::filesystem::path& dir) {
  return WriteImage(dir, "paced.bin", 64 * 1024, 16 * 1024, 16 * 1024, 64 * 1024);
}

sim::SimConfig DeviceConfig(const Image& image, bool pacing) {
  sim::SimConfig config;
  config.mainVersion = config.subVersion = config.gpsVersion = kDeviceVersion;
  config.expectedImagePath = image.path;
  config.pacing = pacing;
  return config;
}

bool StartDevice(sim::DeviceSimulator& device) {
  std::string error;
  if (!device.Start(&error)) {
    std::fprintf(stderr, "orvan-bench: cannot start the simulator: %s\n", error.c_str());
    return false;
  }
  return true;
}

bool AllArrived(const sim::DeviceSimulator& device, std::size_t expected) {
  const auto uploads = device.Uploads();
  std::size_t acknowledged = 0;
  for (const auto& upload : uploads) {
    acknowledged += upload.endAcknowledged ? 1 : 0;
  }
  const auto stats = device.Stats();
  for (const std::string& error : stats.errors) {
    std::printf("    simulator: %s\n", error.c_str());
  }
  // With 4 expected, 3 or 5 acknowledged uploads both fail, and so does a protocol error.
  return acknowledged == expected && stats.protocolErrors == 0;
}

const char* Verdict(bool met) {
  return met ? "meets the goal" : "MISSES the goal";
}

}  // namespace orvan::bench
