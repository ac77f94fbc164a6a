/*
 * Converts between the raw bytes of an image and its header, version and trailer values, and works
 * out where each part lies. The integers are put together byte by byte, so neither the host's byte
 * order nor alignment matters. The functions keep no state and check no buffer lengths: the caller
 * must supply as many bytes as each one touches. The layout follows from a running offset that
 * moves past the sections in file order.
 */
#include "image/image_format.h"

#include <algorithm>
#include <cstring>

namespace orvan {

bool TagIs(const TrailerTag& tag, std::string_view expected) {
  // The size test must come first, because std::equal reads tag.size() characters from expected
  // without knowing where it ends.
  return expected.size() == tag.size() && std::equal(tag.begin(), tag.end(), expected.begin());
}

std::uint16_t ReadU16LE(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t ReadU24LE(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16);
}

std::uint32_t ReadU32LE(const std::uint8_t* bytes) {
  // The byte is widened before the shift: as a promoted int, a value of 0x80 or more would be
  // shifted into the sign bit.
  return ReadU24LE(bytes) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void WriteU16LE(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

// Bits 24 to 31 are dropped silently, so 0x01000000 is written as 0; the caller keeps the value
// below 2^24.
void WriteU24LE(std::uint8_t* bytes, std::uint32_t value) {
  bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  bytes[2] = static_cast<std::uint8_t>((value >> 16) & 0xFF);
}

void WriteU32LE(std::uint8_t* bytes, std::uint32_t value) {
  WriteU24LE(bytes, value);
  bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t paddedSize(std::uint32_t n) {
  constexpr auto kBlock = static_cast<std::uint32_t>(kSectionPaddingUnit);
  // An exact multiple gains a whole block: 1000 gives 1024, 1024 gives 1536 and 0 gives 512. The
  // result fits in 32 bits for n below 2^32 - 512.
  return n + kBlock - (n % kBlock);
}

std::uint32_t sectionExtent(std::uint32_t n) {
  // Zero needs its own case because paddedSize(0) is 512, not 0. A section of 1000 bytes takes
  // 1024 + 9 = 1033.
  return n == 0 ? 0 : paddedSize(n) + static_cast<std::uint32_t>(kSectionTrailerSize);
}

VersionWord VersionWord::Decode(std::uint8_t low, std::uint8_t high) {
  VersionWord word;
  // The low two bits of the high byte are version bits 8 and 9, the upper six the model. Bytes
  // 0x05, 0x0C give version 5 and model 3.
  word.version = static_cast<std::uint16_t>(low + 256 * (high & 3));
  word.modelCode = static_cast<std::uint8_t>(high >> 2);
  return word;
}

std::uint16_t VersionWord::Encode() const {
  // The masks keep an oversized version out of the model bits: 1024 is stored as 0, which
  // HasValidVersion refuses.
  return static_cast<std::uint16_t>((version & 0x3FF) | ((modelCode & 0x3F) << 10));
}

ImageHeader ImageHeader::Parse(const std::uint8_t* bytes) {
  ImageHeader header;
  header.mainSize = ReadU24LE(bytes);
  header.soundFlag = bytes[3];
  header.subSize = ReadU32LE(bytes + 4);
  header.gpsSize = ReadU32LE(bytes + 8);
  // Same offset as gpsSize, without byte 11: bytes 01 00 00 01 give 0x01000001 above and 1 here.
  header.gpsSize24 = ReadU24LE(bytes + 8);
  return header;
}

void ImageHeader::Serialize(std::uint8_t* bytes) const {
  WriteU24LE(bytes, mainSize);
  bytes[3] = soundFlag;
  WriteU32LE(bytes + 4, subSize);
  WriteU32LE(bytes + 8, gpsSize);
}

// Parsing reports no failure; the caller has to test magicMatches, the tag and the version itself.
SectionTrailer SectionTrailer::Parse(const std::uint8_t* bytes) {
  SectionTrailer trailer;
  trailer.version = VersionWord::Decode(bytes[0], bytes[1]);
  trailer.magicMatches = std::memcmp(bytes + 2, kTrailerMagic.data(), kTrailerMagic.size()) == 0;
  std::copy(bytes + 6, bytes + 9, trailer.tag.begin());
  return trailer;
}

ImageLayout ImageLayout::Compute(std::uint32_t mainSize, std::uint32_t subSize,
                                 std::uint32_t gpsSize, std::uint8_t soundHeaderLength,
                                 std::uint32_t soundSize) {
  // The sum wraps at 256, as LocateSound's does: a length of 250 gives base 6.
  return At(static_cast<std::uint8_t>(12 + soundHeaderLength), mainSize, subSize, gpsSize,
            soundSize);
}

ImageLayout ImageLayout::At(std::uint8_t sectionBase, std::uint32_t mainSize, std::uint32_t subSize,
                            std::uint32_t gpsSize, std::uint32_t soundSize) {
  ImageLayout layout;
  layout.sectionBase = sectionBase;
  // 64 bits, since the 32-bit sizes of several sections can add up to more than 2^32.
  std::uint64_t running = layout.sectionBase;
  auto place = [&running](Region& region, std::uint32_t size) {
    region.size = size;
    region.present = size != 0;
    // An absent section keeps offsets 0 and takes no room. With base 12, main 1000, sub 0 and gps
    // 512, main's data is at 12 and its trailer at 1036, gps at 1045 and 2069, and sound starts at
    // 2078.
    if (!region.present) {
      return;
    }
    region.dataOffset = running;
    region.trailerOffset = running + paddedSize(size);
    running += sectionExtent(size);
  };
  place(layout.main, mainSize);
  place(layout.sub, subSize);
  place(layout.gps, gpsSize);
  layout.soundStart = running;
  layout.soundSize = soundSize;
  // Sound data is not padded, so its trailer follows the last byte directly and the version block
  // is the last 12 bytes. For 100 bytes from 2078 they lie at 2178 and 2166.
  layout.soundVersionBlockOffset = running + soundSize - kSoundVersionBlockSize;
  layout.soundTrailerOffset = running + soundSize;
  return layout;
}

}  // namespace orvan
