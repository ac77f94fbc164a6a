// The shortest time the protocol allows for an update: every byte that crosses the line, in
// either direction, at 10 bits a byte at the baud rate in force (4800 for the port search,
// 115200 for the exchanges), plus the pauses the protocol itself prescribes (100 ms before
// every port search). The device is taken to answer at once and the beacon to arrive at the
// first moment the tool listens (one byte time).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvan::bench {

struct BoundItem {
  std::string what;
  std::uint64_t searchBytes = 0;    // at 4800 baud
  std::uint64_t exchangeBytes = 0;  // at 115200 baud
  std::uint32_t searches = 0;
  double Seconds() const;
};

// Blocks: 512-byte blocks of each sent section (0 when not sent), 1024-byte sound blocks.
std::vector<BoundItem> UpdateBound(std::uint32_t mainBlocks, std::uint32_t subBlocks,
                                   std::uint32_t gpsBlocks, std::uint32_t soundBlocks,
                                   bool soundVersionQuery, bool closingVersionQuery);

double TotalSeconds(const std::vector<BoundItem>& items);

}  // namespace orvan::bench
