// Layout arithmetic, version words and header fields of the image format.
#include "image/image_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace orvan {
namespace {

// Checks the format's arithmetic against numbers worked out by hand, from the size of one section
// up to the offsets of a whole image. A section with data takes its padded size plus a 9-byte
// trailer, and each part starts where the one before it ends, so a wrong padded size would move
// everything behind it. The remaining tests take single structures apart: the version word, the
// 12-byte header and the section trailer. Version words and headers are also written back, to show
// that no bits are lost.
TEST(PaddedSize, RoundsUpToTheNextMultipleOf512StrictlyAbove) {
  struct Case {
    std::uint32_t n, padded, extent;
  };
  // A size that is already a multiple of 512 still gains a full block: 512 gives 1024. Size 0 pads
  // to 512 but has extent 0, because an empty section takes no room in the image.
  for (const Case c :
       {Case{.n = 0, .padded = 512, .extent = 0}, Case{.n = 1, .padded = 512, .extent = 521},
        Case{.n = 511, .padded = 512, .extent = 521},
        Case{.n = 512, .padded = 1024, .extent = 1033},
        Case{.n = 1000, .padded = 1024, .extent = 1033},
        Case{.n = 1024, .padded = 1536, .extent = 1545},
        Case{.n = 0xFFFFFF, .padded = 0x1000000, .extent = 0x1000009}}) {
    EXPECT_EQ(paddedSize(c.n), c.padded) << c.n;
    EXPECT_EQ(sectionExtent(c.n), c.extent) << c.n;
  }
}

TEST(ImageLayout, WorkedExampleWithSoundAndWithoutSub) {
  // Main starts at 12 + 12 = 24, its trailer at 24 + 1024 = 1048, and it ends at 1057. Sub is
  // absent and takes nothing, so GPS starts there; its 512 bytes take 1024, which puts its trailer
  // at 2081 and the sound at 2090. The sound ends at 2090 + 2048 = 4138, and its version block is
  // the last 12 bytes before that.
  const ImageLayout layout = ImageLayout::Compute(1000, 0, 512, 12, 2048);
  EXPECT_EQ(layout.sectionBase, 24);
  EXPECT_TRUE(layout.main.present);
  EXPECT_EQ(layout.main.dataOffset, 24u);
  EXPECT_EQ(layout.main.trailerOffset, 1048u);
  EXPECT_FALSE(layout.sub.present);
  EXPECT_TRUE(layout.gps.present);
  EXPECT_EQ(layout.gps.dataOffset, 1057u);
  EXPECT_EQ(layout.gps.trailerOffset, 2081u);
  EXPECT_EQ(layout.soundStart, 2090u);
  EXPECT_EQ(layout.soundVersionBlockOffset, 4126u);
  EXPECT_EQ(layout.soundTrailerOffset, 4138u);
}

TEST(ImageLayout, SmallSectionsAndNoSoundHeader) {
  // mainSize 512 takes 1024 bytes; mainSize 1 takes 512.
  EXPECT_EQ(ImageLayout::Compute(512, 0, 0, 0, 0).main.trailerOffset, 12u + 1024u);
  const ImageLayout small = ImageLayout::Compute(1, 1, 0, 0, 0);
  EXPECT_EQ(small.main.trailerOffset, 12u + 512u);
  EXPECT_EQ(small.sub.dataOffset, 12u + 521u);
  EXPECT_EQ(small.soundStart, 12u + 2 * 521u);
}

TEST(ImageLayout, SectionBaseWrapsInEightBits) {
  // 12 + 250 = 262, which leaves 6 in eight bits.
  EXPECT_EQ(ImageLayout::Compute(0, 0, 0, 250, 0).sectionBase, (12 + 250) % 256);
}

TEST(VersionWord, DecodesVersionAndModelCode) {
  struct Case {
    std::uint8_t low, high;
    std::uint16_t version;
    std::uint8_t model;
    bool valid;
  };
  // The low 10 bits are the version and the top 6 the model code: 0x07E8 is 1 * 1024 + 1000.
  // Version 0 is not valid, whatever the model code.
  for (const Case c : {Case{.low = 0xE8, .high = 0x07, .version = 1000, .model = 1, .valid = true},
                       Case{.low = 0x7B, .high = 0x0C, .version = 123, .model = 3, .valid = true},
                       Case{.low = 0x00, .high = 0x0C, .version = 0, .model = 3, .valid = false},
                       Case{.low = 0xFF, .high = 0xFF, .version = 1023, .model = 63, .valid = true},
                       Case{.low = 0x01, .high = 0x00, .version = 1, .model = 0, .valid = true}}) {
    const VersionWord word = VersionWord::Decode(c.low, c.high);
    EXPECT_EQ(word.version, c.version);
    EXPECT_EQ(word.modelCode, c.model);
    EXPECT_EQ(word.HasValidVersion(), c.valid);
    EXPECT_EQ(word.Encode(), c.low | (c.high << 8));
  }
}

TEST(ImageHeader, ParsesFieldsAndBothGpsSizeReadings) {
  const std::array<std::uint8_t, 12> bytes = {0xE8, 0x03, 0x01, 0x01, 0x00, 0x02,
                                              0x00, 0x00, 0x00, 0x02, 0x00, 0x01};
  const ImageHeader header = ImageHeader::Parse(bytes.data());
  EXPECT_EQ(header.mainSize, 0x103E8u);  // 24 bits: byte 3 is the sound flag
  EXPECT_EQ(header.soundFlag, 1);
  EXPECT_EQ(header.subSize, 512u);
  EXPECT_EQ(header.gpsSize24, 512u);
  EXPECT_EQ(header.gpsSize, (1u << 24) + 512u);

  std::array<std::uint8_t, 12> written{};
  header.Serialize(written.data());
  // Byte 11 must come back as well, so the 32-bit GPS size has to be the one written; the 24-bit
  // reading has lost it.
  EXPECT_EQ(written, bytes);
}

TEST(SectionTrailer, ComparesMagicAndTagByteForByte) {
  // Two bytes of version word, four of magic, three of tag.
  const std::vector<std::uint8_t> bytes = {0x7B, 0x0C, 'Q', 'Z', 'D', 'H', 'G', 'P', 'S'};
  const SectionTrailer trailer = SectionTrailer::Parse(bytes.data());
  EXPECT_TRUE(trailer.magicMatches);
  EXPECT_TRUE(trailer.TagMatches(Section::Gps));
  EXPECT_FALSE(trailer.TagMatches(Section::Main));

  std::vector<std::uint8_t> lower = bytes;
  // One letter changes in the magic and one in the tag, so each comparison has its own reason to
  // fail.
  lower[2] = 'q';
  lower[8] = 's';
  const SectionTrailer lowerTrailer = SectionTrailer::Parse(lower.data());
  EXPECT_FALSE(lowerTrailer.magicMatches);
  EXPECT_FALSE(lowerTrailer.TagMatches(Section::Gps));
}

}  // namespace
}  // namespace orvan
