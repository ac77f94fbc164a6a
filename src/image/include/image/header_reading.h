// The one reading of an image's header and sound header, for every reader of the file: the file
// check ("Open" and the start-up re-check) and the update run's re-read (with the whole-image
// check that reuses it). Where the readers take a field differently, the difference is an
// option, so that each reads the bytes it has always read, in the same order.
//
// Source is an ImageFile or any reader with its positioning rules: Read(buffer, count) returns
// the count read (short at the end), SeekFromStart(offset), SeekForward(delta).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "image/image_format.h"

namespace orvan {

struct HeaderReading {
  // Which bytes give gpsSize: the "Open" choice takes bytes 8 to 10 only, the start-up re-check
  // and the update run bytes 8 to 11.
  enum class GpsSize { Bits24, Bits32 };
  // Where soundSize is read after a matching sound header: the file check takes the header's
  // last four bytes as its soundHeaderLength places them (offset sectionBase - 4, reached by a
  // seek from the start); the update run moves 3 bytes on from the length byte and reads offset
  // 20 whatever the length says. With the length 12 both read the same four bytes.
  enum class SoundSize { AtHeaderEnd, AtOffset20 };

  GpsSize gpsSize = GpsSize::Bits32;
  SoundSize soundSize = SoundSize::AtOffset20;
};

struct HeaderFields {
  enum class Outcome {
    Read,            // every field below was read
    HeaderCutShort,  // fewer than the 12 header bytes: nothing else was read, the fields are 0
    // The sound header matched but its size cannot be read: its four bytes lie past the end,
    // or (AtHeaderEnd) sectionBase wrapped below 4. soundSize stays 0; sectionBase is set.
    SoundSizeUnreadable,
  };
  Outcome outcome = Outcome::Read;
  std::uint32_t mainSize = 0;  // 24 bits
  std::uint8_t soundFlag = 0;
  std::uint32_t subSize = 0;
  std::uint32_t gpsSize = 0;  // as HeaderReading::gpsSize takes it
  // 12, or 12 + soundHeaderLength when the sound header matched; kept in 8 bits, as the tool
  // has always stored it.
  std::uint8_t sectionBase = static_cast<std::uint8_t>(kImageHeaderSize);
  std::uint32_t soundSize = 0;  // 0: no sound data
};

// locateSound: with the source standing at offset 12 after the header of a soundFlag 1, reads
// the 5 bytes of the sound header's magic and length and, for a matching magic, sets sectionBase
// and reads soundSize as `reading` places it. A magic that does not match or cannot be read
// whole means no sound data: sectionBase stays 12 and soundSize 0.
template <typename Source>
void LocateSound(Source& source, const HeaderReading& reading, HeaderFields& fields) {
  constexpr std::size_t kMagicAndLength = 5;
  std::array<std::uint8_t, kMagicAndLength> start{};
  if (source.Read(start.data(), start.size()) != start.size() ||
      std::memcmp(start.data(), kSoundHeaderMagic.data(), kSoundHeaderMagic.size()) != 0) {
    return;
  }
  fields.sectionBase = static_cast<std::uint8_t>(fields.sectionBase + start[4]);

  constexpr std::size_t kSizeBytes = 4;
  if (reading.soundSize == HeaderReading::SoundSize::AtHeaderEnd) {
    if (fields.sectionBase < kSizeBytes) {
      fields.outcome = HeaderFields::Outcome::SoundSizeUnreadable;
      return;
    }
    source.SeekFromStart(fields.sectionBase - kSizeBytes);
  } else {
    constexpr std::uint64_t kUnreadGap = 3;  // the bytes between the length and the size
    source.SeekForward(kUnreadGap);
  }
  std::array<std::uint8_t, kSizeBytes> size{};
  if (source.Read(size.data(), size.size()) != size.size()) {
    fields.outcome = HeaderFields::Outcome::SoundSizeUnreadable;
    return;
  }
  fields.soundSize = ReadU32LE(size.data());
}

// Where the parts lie by the header as it was read.
inline ImageLayout LayoutOf(const HeaderFields& fields) {
  return ImageLayout::At(fields.sectionBase, fields.mainSize, fields.subSize, fields.gpsSize,
                         fields.soundSize);
}

// Reads from offset 0: the 12 header bytes in one read, then, when soundFlag is 1, the sound
// header (LocateSound). The source is left where the last read ended: 12 without a sound header,
// 17 after a magic that did not match, and after the size field when it matched (sectionBase
// with AtHeaderEnd, 24 with AtOffset20).
template <typename Source>
HeaderFields ReadImageHeader(Source& source, const HeaderReading& reading) {
  HeaderFields fields;
  std::array<std::uint8_t, kImageHeaderSize> header{};
  source.SeekFromStart(0);
  if (source.Read(header.data(), header.size()) != header.size()) {
    fields.outcome = HeaderFields::Outcome::HeaderCutShort;
    return fields;
  }
  const ImageHeader parsed = ImageHeader::Parse(header.data());
  fields.mainSize = parsed.mainSize;
  fields.soundFlag = parsed.soundFlag;
  fields.subSize = parsed.subSize;
  fields.gpsSize =
      reading.gpsSize == HeaderReading::GpsSize::Bits24 ? parsed.gpsSize24 : parsed.gpsSize;
  if (parsed.soundFlag == 1) {
    LocateSound(source, reading, fields);
  }
  return fields;
}

}  // namespace orvan
