#include "protocol_bound.h"

namespace orvan::bench {

namespace {

constexpr double kBitsPerByte = 10.0;
constexpr double kSearchBaud = 4800.0;
constexpr double kExchangeBaud = 115200.0;
constexpr double kSearchPauseSeconds = 0.100;

// One port search: the beacon byte and the three answer bytes at 4800 baud.
constexpr std::uint64_t kSearchBytes = 1 + 3;

// A section phase: SYN + echo, command + reply + ACK, RDY, count + echo + ACK, go-ahead,
// END + ACK; per block: number (2) + ACK, 512 data + XOR + ACK.
constexpr std::uint64_t kSectionFrameBytes = 3 + 3 + 3 + 3 + 1 + 3 + 4 + 4 + 1 + 1 + 3 + 1;
constexpr std::uint64_t kSectionBlockBytes = 2 + 1 + 513 + 1;

// The sound phase: SYN + echo, VUD + SYN, SYN + RDY, count (2) + echo (2) + ACK, go-ahead,
// END + ACK; per block: 1024 data + XOR + answer.
constexpr std::uint64_t kSoundFrameBytes = 3 + 3 + 3 + 3 + 3 + 3 + 2 + 2 + 1 + 1 + 3 + 1;
constexpr std::uint64_t kSoundBlockBytes = 1025 + 1;

// A value query item: SYN + echo, command + DAT + ACK, value (2) + echo (2) + ACK, END + ACK.
constexpr std::uint64_t kValueQueryBytes = 3 + 3 + 3 + 3 + 1 + 2 + 2 + 1 + 3 + 1;

BoundItem Section(const char* what, std::uint32_t blocks) {
  return {what, kSearchBytes, kSectionFrameBytes + kSectionBlockBytes * blocks, 1};
}

}  // namespace

double BoundItem::Seconds() const {
  return searches * kSearchPauseSeconds +
         static_cast<double>(searchBytes) * kBitsPerByte / kSearchBaud +
         static_cast<double>(exchangeBytes) * kBitsPerByte / kExchangeBaud;
}

std::vector<BoundItem> UpdateBound(std::uint32_t mainBlocks, std::uint32_t subBlocks,
                                   std::uint32_t gpsBlocks, std::uint32_t soundBlocks,
                                   bool soundVersionQuery, bool closingVersionQuery) {
  std::vector<BoundItem> items;
  if (mainBlocks > 0) {
    items.push_back(Section("Main phase", mainBlocks));
  }
  if (subBlocks > 0) {
    items.push_back(Section("Sub phase", subBlocks));
  }
  if (gpsBlocks > 0) {
    items.push_back(Section("GPS phase", gpsBlocks));
  }
  if (soundVersionQuery) {
    items.push_back({"sound version query", kSearchBytes, kValueQueryBytes, 1});
  }
  if (soundBlocks > 0) {
    items.push_back(
        {"sound phase", kSearchBytes, kSoundFrameBytes + kSoundBlockBytes * soundBlocks, 1});
  }
  if (closingVersionQuery) {
    items.push_back({"closing version query (3 items)", 3 * kSearchBytes, 3 * kValueQueryBytes, 3});
  }
  return items;
}

double TotalSeconds(const std::vector<BoundItem>& items) {
  double total = 0;
  for (const BoundItem& item : items) {
    total += item.Seconds();
  }
  return total;
}

}  // namespace orvan::bench
