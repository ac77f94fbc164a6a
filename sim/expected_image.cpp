/*
 * Works out from an image file what the device should receive for each part and which version it
 * then reports. Load() parses the header, computes the layout and fills one ExpectedPart per part;
 * ForCommand() later picks the part that belongs to an upload's command word. Bytes and version
 * are judged separately, so a part can have one without the other.
 */
#include "expected_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "device_protocol.h"
#include "image/image_format.h"
#include "image/sound_transform.h"

namespace orvan::sim {
namespace {

// Declared sizes are not trusted: a part may reach past the end of the file by at most this
// much (the tool pads what is missing), so a lying header cannot make us allocate gigabytes.
constexpr std::uint64_t kMaxMissingBytes = 1u << 20;

bool CopyRegion(const std::vector<std::uint8_t>& file, std::uint64_t offset, std::uint64_t length,
                std::uint8_t filler, std::vector<std::uint8_t>& out) {
  // Checked before the allocation, which it keeps within the file size plus the allowance.
  if (offset + length > file.size() + kMaxMissingBytes) {
    return false;
  }
  out.assign(length, filler);
  // Stops at the end of the file and leaves the filler behind it. With a file of 1000 bytes,
  // offset 900 and length 200, 100 bytes are copied and 100 stay filler; an offset past the end
  // gives filler only.
  for (std::uint64_t i = 0; i < length && offset + i < file.size(); ++i) {
    out[i] = file[offset + i];
  }
  return true;
}

void LoadSection(const std::vector<std::uint8_t>& file, const ImageLayout::Region& region,
                 ExpectedPart& part) {
  if (!region.present) {
    return;
  }
  // The expected bytes cover the padded size, with spaces for whatever the file lacks.
  part.present = CopyRegion(file, region.dataOffset, paddedSize(region.size), ' ', part.wire);
  // The trailer is parsed only if it lies wholly inside the file; otherwise versionKnown is not
  // set here.
  if (region.trailerOffset + kSectionTrailerSize <= file.size()) {
    const SectionTrailer trailer = SectionTrailer::Parse(file.data() + region.trailerOffset);
    part.version = trailer.version.version;
    part.versionKnown = true;
  }
}

void LoadSound(const std::vector<std::uint8_t>& file, const ImageLayout& layout,
               ExpectedPart& part) {
  if (layout.soundSize == 0) {
    return;
  }
  // Integer division drops a remainder smaller than one block, so only whole blocks are expected.
  const std::uint64_t blocks = layout.soundSize / kSoundBlockBytes;
  // The tool fills a block that the file cannot supply with 0xFF before the transform.
  part.present = CopyRegion(file, layout.soundStart, blocks * kSoundBlockBytes, 0xFF, part.wire);
  if (part.present) {
    SoundTransform(part.wire.data(), part.wire.size());
  }
  if (layout.soundSize >= kSoundVersionBlockSize &&
      layout.soundVersionBlockOffset + kSoundVersionBlockSize <= file.size()) {
    std::uint8_t block[kSoundVersionBlockSize];
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(layout.soundVersionBlockOffset),
                kSoundVersionBlockSize, block);
    // The file holds the version block untransformed, so this copy goes through the transform by
    // itself before its first two bytes are taken as the version.
    SoundTransform(block, kSoundVersionBlockSize);
    part.soundVersion = {block[0], block[1]};
    part.versionKnown = true;
  }
}

}  // namespace

const ExpectedPart* ExpectedImage::ForCommand(std::string_view word) const {
  const Command* command = FindCommand(word);
  // Version queries also name a part but upload nothing, so they have no expected data.
  if (command == nullptr || command->kind == Command::Kind::ValueQuery) {
    return nullptr;
  }
  switch (command->part) {
    case Part::Main:
      return &main;
    case Part::Sub:
      return &sub;
    case Part::Gps:
      return &gps;
    case Part::Sound:
      return &sound;
  }
  return nullptr;
}

std::optional<ExpectedImage> ExpectedImage::Load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) {
      *error = "cannot open the expected image " + path;
    }
    return std::nullopt;
  }
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
  // Must come before Parse(), which gets only a pointer and cannot tell how long the buffer is.
  if (file.size() < kImageHeaderSize) {
    if (error != nullptr) {
      *error = "the expected image " + path + " is shorter than its header";
    }
    return std::nullopt;
  }
  const ImageHeader header = ImageHeader::Parse(file.data());
  std::uint8_t soundHeaderLength = 0;
  std::uint32_t soundSize = 0;
  // The size test comes before the comparison so that no read goes past the buffer. If any
  // condition fails, soundSize stays 0 and LoadSound() returns at once: the image loads without
  // sound and no error is reported.
  if (header.soundFlag == 1 && file.size() >= kImageHeaderSize + kSoundHeaderSize &&
      std::memcmp(file.data() + 12, kSoundHeaderMagic.data(), kSoundHeaderMagic.size()) == 0) {
    soundHeaderLength = file[16];
    soundSize = ReadU32LE(file.data() + 20);
  }
  const ImageLayout layout = ImageLayout::Compute(header.mainSize, header.subSize, header.gpsSize,
                                                  soundHeaderLength, soundSize);
  ExpectedImage image;
  LoadSection(file, layout.main, image.main);
  LoadSection(file, layout.sub, image.sub);
  LoadSection(file, layout.gps, image.gps);
  LoadSound(file, layout, image.sound);
  return image;
}

}  // namespace orvan::sim
