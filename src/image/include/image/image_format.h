// Layout of a firmware image file: header, optional sound header, up to three sections
// (Main, Sub, GPS) each followed by a trailer, then optional sound data and its trailer.
// All multi-byte integers are little-endian. This header is the one statement of the layout;
// the file check, the update run, the image builder and the simulator all use it. Sections are
// padded to whole 512-byte blocks, the blocks in which the update sends them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvan {

inline constexpr std::size_t kImageHeaderSize = 12;
inline constexpr std::size_t kSoundHeaderSize = 12;  // the only soundHeaderLength we write
inline constexpr std::size_t kSectionTrailerSize = 9;
inline constexpr std::size_t kSoundTrailerSize = 7;
inline constexpr std::size_t kSoundVersionBlockSize = 12;
// Section data are padded to whole blocks of this size (the update sends them block by block).
inline constexpr std::size_t kSectionPaddingUnit = 512;

// Compare these with memcmp(p, m.data(), m.size()), not with begin()..end(): under
// AddressSanitizer each file gets its own copy of the literal, and a begin() folded to one copy
// with an end() taken from another walks far past the four bytes (seen in the fuzzer build).
inline constexpr std::string_view kTrailerMagic = "QZDH";
inline constexpr std::string_view kSoundHeaderMagic = "QZSD";
inline constexpr std::string_view kSoundTag = "SDB";

inline constexpr std::uint8_t kAuloModelCode = 3;
inline constexpr std::uint16_t kMaxVersionNumber = 1023;

enum class Section { Main, Sub, Gps };
inline constexpr std::size_t kSectionCount = 3;
inline constexpr Section kSections[kSectionCount] = {Section::Main, Section::Sub, Section::Gps};

// The tag that each section's trailer carries, indexed by Section.
inline constexpr std::string_view kSectionTags[kSectionCount] = {"MAI", "RDM", "GPS"};
constexpr std::string_view SectionTag(Section section) {
  return kSectionTags[static_cast<std::size_t>(section)];
}

// The three bytes at the end of a trailer that name what it closes.
using TrailerTag = std::array<char, 3>;
// True when the tag spells `expected` ("MAI", "RDM", "GPS" or "SDB").
bool TagIs(const TrailerTag& tag, std::string_view expected);

std::uint16_t ReadU16LE(const std::uint8_t* bytes);
std::uint32_t ReadU24LE(const std::uint8_t* bytes);
std::uint32_t ReadU32LE(const std::uint8_t* bytes);
void WriteU16LE(std::uint8_t* bytes, std::uint16_t value);
void WriteU24LE(std::uint8_t* bytes, std::uint32_t value);
void WriteU32LE(std::uint8_t* bytes, std::uint32_t value);

// n rounded up to the next multiple of 512 strictly above it: paddedSize(1024) == 1536.
std::uint32_t paddedSize(std::uint32_t n);
// Room a section takes in the file: paddedSize(n) + 9, or 0 for an absent section.
std::uint32_t sectionExtent(std::uint32_t n);

// 16-bit word: version number in bits 0..9, model code in bits 10..15.
struct VersionWord {
  std::uint16_t version = 0;   // 0..1023; 0 marks an invalid trailer / unknown version
  std::uint8_t modelCode = 0;  // 0..63

  static VersionWord Decode(std::uint8_t low, std::uint8_t high);
  std::uint16_t Encode() const;
  bool HasValidVersion() const { return version >= 1 && version <= kMaxVersionNumber; }
};

// The 12 bytes at offset 0. gpsSize is taken whole (32 bits); gpsSize24 is the 24-bit reading
// (byte 11 ignored) that the "Open" choice uses.
struct ImageHeader {
  std::uint32_t mainSize = 0;  // 24 bits
  std::uint8_t soundFlag = 0;  // 1: a sound header follows at offset 12
  std::uint32_t subSize = 0;
  std::uint32_t gpsSize = 0;
  std::uint32_t gpsSize24 = 0;

  static ImageHeader Parse(const std::uint8_t* bytes);  // kImageHeaderSize bytes
  void Serialize(std::uint8_t* bytes) const;            // writes gpsSize (32 bits)
};

// The 9-byte trailer after each present section's padded data.
struct SectionTrailer {
  VersionWord version;
  bool magicMatches = false;  // bytes 2..5 are "QZDH"
  TrailerTag tag{};           // bytes 6..8

  static SectionTrailer Parse(const std::uint8_t* bytes);  // kSectionTrailerSize bytes
  bool TagMatches(Section section) const { return TagIs(tag, SectionTag(section)); }
};

// Where each part of an image lies, computed from the header values: the one layout of the
// format, which the update run, the simulator and the tests place the parts by. (The file check
// keeps the reading order the dialog has always used, skipping forward from where its last
// read ended: on a well-formed image it reads at these same offsets.)
struct ImageLayout {
  struct Region {
    bool present = false;
    std::uint64_t dataOffset = 0;
    std::uint32_t size = 0;  // size field of the header
    std::uint64_t trailerOffset = 0;
  };
  std::uint8_t sectionBase = 12;  // kept in 8 bits, as the tool stores it
  Region main, sub, gps;
  std::uint64_t soundStart = 0;
  std::uint32_t soundSize = 0;
  std::uint64_t soundVersionBlockOffset = 0;  // meaningful when soundSize >= 12
  std::uint64_t soundTrailerOffset = 0;

  // soundHeaderLength is 0 when there is no matching sound header.
  static ImageLayout Compute(std::uint32_t mainSize, std::uint32_t subSize, std::uint32_t gpsSize,
                             std::uint8_t soundHeaderLength, std::uint32_t soundSize);
  // The same from where the sections begin (12 + soundHeaderLength, kept in 8 bits).
  static ImageLayout At(std::uint8_t sectionBase, std::uint32_t mainSize, std::uint32_t subSize,
                        std::uint32_t gpsSize, std::uint32_t soundSize);

  const Region& Of(Section section) const {
    return section == Section::Main ? main : section == Section::Sub ? sub : gps;
  }
};

}  // namespace orvan
