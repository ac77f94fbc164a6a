// The images and simulated devices the benchmarks use: pattern sections of the given sizes
// written to a file, and a device that runs older firmware and checks what it receives
// against that file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "device_simulator.h"

namespace orvan::bench {

struct Image {
  std::string path;
  std::uint32_t mainBlocks = 0, subBlocks = 0, gpsBlocks = 0, soundBlocks = 0;
};

Image WriteImage(const std::filesystem::path& dir, const std::string& name, std::size_t mainSize,
                 std::size_t subSize, std::size_t gpsSize, std::size_t soundSize);

// The benchmark image: Main 64 KiB, Sub 16 KiB, GPS 16 KiB, sound 64 KiB.
Image WriteBenchmarkImage(const std::filesystem::path& dir);

sim::SimConfig DeviceConfig(const Image& image, bool pacing);

// Starts the device; says why on standard error when it cannot.
bool StartDevice(sim::DeviceSimulator& device);

// Every upload the device took ended acknowledged and there were `expected` of them, with
// no protocol error; prints the simulator's errors.
bool AllArrived(const sim::DeviceSimulator& device, std::size_t expected);

const char* Verdict(bool met);

}  // namespace orvan::bench
