// The builder's output must sit exactly where the layout arithmetic says.
#include "image/image_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "image/image_format.h"
#include "image/sound_transform.h"

namespace orvan {
namespace {

// Builds images from a spec and compares their bytes with the offsets that ImageLayout::Compute
// gives for the same sizes. The main test goes through one image from front to back: sound header,
// section data, padding, trailers and sound. The others cover a spec with nothing in it and sound
// lengths that are refused. BytesAre checks the length first, so an image that is too short gives
// false instead of a read past its end.
bool BytesAre(const std::vector<std::uint8_t>& image, std::uint64_t offset, std::string_view text) {
  return offset + text.size() <= image.size() &&
         std::equal(text.begin(), text.end(), image.begin() + static_cast<long>(offset));
}

TEST(BuildImage, PlacesEveryPartWhereTheLayoutSays) {
  ImageSpec spec;
  spec.main = SectionSpec{
      .data = MakePatternData(1000, 1), .version = 123, .modelCode = 0, .tag = "", .padByte = 0xA5};
  spec.gps = SectionSpec{
      .data = MakePatternData(512, 3), .version = 7, .modelCode = 0, .tag = "", .padByte = 0xFF};
  spec.sound = MakeSoundData(2048, 0x1234);
  const std::vector<std::uint8_t> image = BuildImage(spec);

  // The arguments repeat the spec: Main 1000, no Sub, GPS 512, a sound header of 12 bytes and 2048
  // bytes of sound.
  const ImageLayout layout = ImageLayout::Compute(1000, 0, 512, 12, 2048);
  ASSERT_EQ(image.size(), layout.soundTrailerOffset + kSoundTrailerSize);
  EXPECT_TRUE(BytesAre(image, 12, "QZSD"));
  EXPECT_EQ(image[16], 12);
  EXPECT_EQ(ReadU32LE(image.data() + 20), 2048u);

  EXPECT_TRUE(std::equal(spec.main->data.begin(), spec.main->data.end(),
                         image.begin() + static_cast<long>(layout.main.dataOffset)));
  // Data starts at 12 + 12 = 24 and 1000 bytes are padded to 1024, which leaves 24 bytes for the
  // pad byte.
  EXPECT_TRUE(std::all_of(image.begin() + 24 + 1000, image.begin() + 24 + 1024,
                          [](std::uint8_t b) { return b == 0xA5; }));
  EXPECT_EQ(ReadU16LE(image.data() + layout.main.trailerOffset), 0x0C7B);  // 123, model 3
  EXPECT_TRUE(BytesAre(image, layout.main.trailerOffset + 2, "QZDHMAI"));
  EXPECT_EQ(ReadU16LE(image.data() + layout.gps.trailerOffset), 7);
  EXPECT_TRUE(BytesAre(image, layout.gps.trailerOffset + 2, "QZDHGPS"));
  EXPECT_TRUE(BytesAre(image, layout.soundTrailerOffset, "QZDHSDB"));

  // Sound data is stored in file form; the transform gives back what the device receives.
  std::vector<std::uint8_t> sound(image.begin() + static_cast<long>(layout.soundStart),
                                  image.begin() + static_cast<long>(layout.soundTrailerOffset));
  SoundTransform(sound.data(), sound.size());
  EXPECT_EQ(sound, *spec.sound);
  // The version given to MakeSoundData lies 12 bytes before the end of the sound and is compared
  // only after the transform, as the stored bytes are in file form.
  EXPECT_EQ(ReadU16LE(sound.data() + sound.size() - 12), 0x1234);
}

// With no section and no sound, the sizes and the sound flag are all 0, and no padding or trailer
// follows.
TEST(BuildImage, EmptyImageIsTheHeaderAlone) {
  EXPECT_EQ(BuildImage(ImageSpec{}), std::vector<std::uint8_t>(12, 0));
}

TEST(BuildImage, RejectsSoundThatIsNotWholeGroups) {
  ImageSpec spec;
  // No section is set, so the sound's length alone decides.
  spec.sound = std::vector<std::uint8_t>(14);
  EXPECT_THROW(BuildImage(spec), std::invalid_argument);
  spec.sound = std::vector<std::uint8_t>(8);
  EXPECT_THROW(BuildImage(spec), std::invalid_argument);
}

}  // namespace
}  // namespace orvan
