// The JSON report that orvan-devsim writes at exit: every upload the device received (size,
// CRC-32, whether it matches the expected image byte for byte) and the protocol errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_simulator.h"

namespace orvan::sim {

std::uint32_t Crc32(const std::vector<std::uint8_t>& data);

std::string BuildReport(const std::string& portPath, const std::string& expectedImagePath,
                        const std::vector<ReceivedUpload>& uploads, const SimStats& stats);

}  // namespace orvan::sim
