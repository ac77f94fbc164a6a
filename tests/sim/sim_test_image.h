// Small well-formed images for the simulator tests, written with the layout helpers alone (the
// image builder program is not needed), together with the bytes the device must receive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "image/image_format.h"
#include "image/sound_transform.h"
#include "raw_pty_client.h"
#include "support/temp_dir.h"

namespace orvan::test {

// Builds an image file in memory and on disk and records beside it the payload the device should
// get. MakeImage() turns a spec into the file: header, optional sound header, the main, sub and
// gps sections through AppendSection(), then the sound data. A size of zero leaves a section out
// and its wire vector empty. Payload bytes come from fixed formulas, so a test can compare what
// was received with the wire vectors byte by byte.
struct SimImageSpec {
  std::uint32_t mainSize = 0, subSize = 0, gpsSize = 0;
  std::uint16_t mainVersion = 0, subVersion = 0, gpsVersion = 0;
  std::uint32_t soundSize = 0;  // multiple of 1024 keeps the version block inside the blocks
  std::uint8_t soundVersionLow = 0, soundVersionHigh = 0;
};

inline constexpr std::size_t kSoundBlock = 1024;  // the sound data go in whole blocks of this

struct TestImage {
  Bytes file;
  Bytes mainWire, subWire, gpsWire, soundWire;  // what the device must receive
  TempDir dir;
  std::string path;  // the file, in dir
};

inline void AppendSection(TestImage& image, std::uint32_t size, std::uint16_t version,
                          std::string_view tag, std::uint8_t seed, Bytes& wire) {
  if (size == 0) {
    return;
  }
  // The wire vector holds the padded length, while the image header is given the unpadded size
  // from the spec.
  const std::uint32_t padded = paddedSize(size);
  for (std::uint32_t i = 0; i < padded; ++i) {
    // The i >> 8 term keeps 256-byte pages from repeating: with seed 1, byte 0 is 1 and byte 256
    // is 1792 + 1 + 1, which is 2 modulo 256. The seed tells the sections apart.
    wire.push_back(static_cast<std::uint8_t>(i * 7 + seed + (i >> 8)));
  }
  // This copies the whole vector, so wire has to be empty when the function is called.
  image.file.insert(image.file.end(), wire.begin(), wire.end());
  std::uint8_t word[2];
  WriteU16LE(word, VersionWord{version, kAuloModelCode}.Encode());
  image.file.insert(image.file.end(), word, word + 2);
  image.file.insert(image.file.end(), kTrailerMagic.begin(), kTrailerMagic.end());
  image.file.insert(image.file.end(), tag.begin(), tag.end());
}

inline std::unique_ptr<TestImage> MakeImage(const SimImageSpec& spec) {
  auto image = std::make_unique<TestImage>();
  image->file.assign(kImageHeaderSize, 0);
  ImageHeader header;
  header.mainSize = spec.mainSize;
  header.subSize = spec.subSize;
  header.gpsSize = spec.gpsSize;
  header.soundFlag = spec.soundSize != 0 ? 1 : 0;
  header.Serialize(image->file.data());
  if (spec.soundSize != 0) {
    Bytes soundHeader(kSoundHeaderSize, 0);
    std::copy(kSoundHeaderMagic.begin(), kSoundHeaderMagic.end(), soundHeader.begin());
    soundHeader[4] = kSoundHeaderSize;
    WriteU32LE(soundHeader.data() + 8, spec.soundSize);
    image->file.insert(image->file.end(), soundHeader.begin(), soundHeader.end());
  }
  AppendSection(*image, spec.mainSize, spec.mainVersion, "MAI", 1, image->mainWire);
  AppendSection(*image, spec.subSize, spec.subVersion, "RDM", 2, image->subWire);
  AppendSection(*image, spec.gpsSize, spec.gpsVersion, "GPS", 3, image->gpsWire);
  if (spec.soundSize != 0) {
    Bytes wire(spec.soundSize);
    for (std::size_t i = 0; i < wire.size(); ++i) {
      wire[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    // The version block is the tail of the sound data, so soundSize must be at least
    // kSoundVersionBlockSize.
    std::uint8_t* versionBlock = wire.data() + wire.size() - kSoundVersionBlockSize;
    versionBlock[0] = spec.soundVersionLow;
    versionBlock[1] = spec.soundVersionHigh;
    // Taken before the transform below rewrites the buffer in place. A trailing partial block is
    // not expected on the wire: a soundSize of 2500 gives 2 blocks, 2048 bytes, although the file
    // still stores all 2500.
    image->soundWire.assign(wire.begin(),
                            wire.begin() + (spec.soundSize / kSoundBlock) * kSoundBlock);
    InverseSoundTransform(wire.data(), wire.size());  // stored in file form
    image->file.insert(image->file.end(), wire.begin(), wire.end());
    image->file.insert(image->file.end(), kTrailerMagic.begin(), kTrailerMagic.end());
    image->file.insert(image->file.end(), kSoundTag.begin(), kSoundTag.end());
  }
  image->path = image->dir.Write("image.bin", image->file);
  return image;
}

}  // namespace orvan::test
