/*
 * Assembles an image in memory and writes it to disk, and makes the pattern data to fill one with.
 * BuildImage checks the sizes first, then appends in file order: header, optional sound header,
 * Main, Sub, GPS, and the sound data last. The order matters because the image check finds each
 * part by skipping over those before it. Bad sizes throw std::invalid_argument, while a failed
 * file write returns false with a reason.
 */
#include "image/image_builder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "image/image_format.h"
#include "image/sound_transform.h"

namespace orvan {
namespace {

constexpr std::uint64_t kMax24Bit = 0xFFFFFF;
// Above this, paddedSize() wraps in its 32-bit arithmetic.
constexpr std::uint64_t kMaxSectionSize = 0xFFFFFDFF;

void Append(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// An absent section and one without data both count as 0, so neither gets a body or trailer.
std::size_t SizeOf(const std::optional<SectionSpec>& section) {
  return section ? section->data.size() : 0;
}

void AppendSection(std::vector<std::uint8_t>& out, const SectionSpec& section, Section which,
                   std::uint8_t modelCode) {
  const auto size = static_cast<std::uint32_t>(section.data.size());
  out.insert(out.end(), section.data.begin(), section.data.end());
  // The header holds the unpadded size, and the check looks for the trailer at paddedSize of it,
  // so the filler must end exactly there.
  out.insert(out.end(), paddedSize(size) - size, section.padByte);

  std::uint8_t word[2];
  WriteU16LE(word, VersionWord{section.version, modelCode}.Encode());
  out.insert(out.end(), word, word + 2);
  Append(out, kTrailerMagic);
  std::string tag = section.tag.empty() ? std::string(SectionTag(which)) : section.tag;
  // Keeps the tag field at three bytes: "AB" gets a zero byte after it, "MAIN" is cut to "MAI".
  tag.resize(3, '\0');
  Append(out, tag);
}

}  // namespace

std::vector<std::uint8_t> BuildImage(const ImageSpec& spec) {
  // Tested before the casts to 32 bits below, which would otherwise silently shorten a size.
  if (SizeOf(spec.main) > kMax24Bit || SizeOf(spec.gps) > kMax24Bit ||
      SizeOf(spec.sub) > kMaxSectionSize) {
    throw std::invalid_argument("BuildImage: section too large for its size field");
  }
  if (spec.sound && (spec.sound->size() % 4 != 0 || spec.sound->size() < kSoundVersionBlockSize ||
                     spec.sound->size() > 0xFFFFFFFFu)) {
    throw std::invalid_argument("BuildImage: sound data must be a multiple of 4, at least 12");
  }

  std::vector<std::uint8_t> out(kImageHeaderSize);
  ImageHeader header;
  header.mainSize = static_cast<std::uint32_t>(SizeOf(spec.main));
  header.soundFlag = spec.sound ? 1 : 0;
  header.subSize = static_cast<std::uint32_t>(SizeOf(spec.sub));
  header.gpsSize = static_cast<std::uint32_t>(SizeOf(spec.gps));
  header.Serialize(out.data());

  if (spec.sound) {
    // "QZSD", its own length (12), three unused bytes, then the sound data's length.
    Append(out, kSoundHeaderMagic);
    out.push_back(static_cast<std::uint8_t>(kSoundHeaderSize));
    out.insert(out.end(), 3, 0);
    std::uint8_t size[4];
    WriteU32LE(size, static_cast<std::uint32_t>(spec.sound->size()));
    out.insert(out.end(), size, size + 4);
  }

  if (header.mainSize != 0) {
    // Main takes its model code from the image spec; the modelCode in its own SectionSpec is not
    // used.
    AppendSection(out, *spec.main, Section::Main, spec.modelCode);
  }
  if (header.subSize != 0) {
    AppendSection(out, *spec.sub, Section::Sub, spec.sub->modelCode);
  }
  if (header.gpsSize != 0) {
    AppendSection(out, *spec.gps, Section::Gps, spec.gps->modelCode);
  }

  if (spec.sound) {
    // Stored in file form: the readers apply SoundTransform to get the wire form back.
    const std::size_t start = out.size();
    out.insert(out.end(), spec.sound->begin(), spec.sound->end());
    // Works in place on the appended copy only: the caller's sound data stays in wire form, and
    // the trailer added next is not transformed.
    InverseSoundTransform(out.data() + start, spec.sound->size());
    Append(out, kTrailerMagic);
    Append(out, kSoundTag);
  }
  return out;
}

bool WriteImageFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                    std::string* reason) {
  auto fail = [&](const char* what) {
    if (reason != nullptr) {
      *reason = std::string(what) + ": " + std::strerror(errno);
    }
    return false;
  };
  // Cleared so that a failure that sets no errno is not reported with an older error's text.
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return fail("cannot create the file");
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closing flushes buffered bytes, so a full disk may show only here. It runs after a failed
  // write too, to release the file.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    return fail("cannot write the file");
  }
  return true;
}

std::vector<std::uint8_t> MakeSoundData(std::size_t size, std::uint16_t version) {
  if (size % 4 != 0 || size < kSoundVersionBlockSize) {
    throw std::invalid_argument("MakeSoundData: size must be a multiple of 4, at least 12");
  }
  // The version is mixed into the seed, so sounds of two versions differ in their pattern as well
  // as in the version block.
  std::vector<std::uint8_t> sound = MakePatternData(size, 0x50554E44u ^ version);
  std::uint8_t* block = sound.data() + size - kSoundVersionBlockSize;
  // Only two bytes are replaced: with size 16 and version 5, bytes 4 and 5 become 05 00 and the
  // other ten of the block keep the pattern.
  WriteU16LE(block, version);
  return sound;
}

SectionSpec PatternSection(std::size_t size, std::uint16_t version, std::uint32_t seed) {
  SectionSpec section;
  section.data = MakePatternData(size, seed);
  section.version = version;
  return section;
}

std::vector<std::uint8_t> MakePatternData(std::size_t size, std::uint32_t seed) {
  // xorshift32: cheap, deterministic, and no byte value is favoured.
  std::uint32_t state = seed == 0 ? 0x9E3779B9u : seed;
  std::vector<std::uint8_t> data(size);
  for (auto& byte : data) {
    // A zero state would stay zero through these shifts, hence the replacement for seed 0 above.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return data;
}

}  // namespace orvan
