#include "image/sound_transform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/image_builder.h"

namespace orvan {
namespace {

// Fixed answers: images and the device depend on the transform, so any change must show.
TEST(SoundTransform, KnownAnswers) {
  // Group 1: all zero gives the added constant. Group 2: single bits moved. Group 3: mixed.
  std::vector<std::uint8_t> data = {0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x04, 0x08,
                                    0x34, 0x12, 0xAB, 0xCD, 0x03, 0x00, 0x00, 0x00};
  const std::vector<std::uint8_t> expected = {0x5A, 0x5A, 0x5A, 0x5A, 0x7A, 0x5A, 0x5E, 0x72,
                                              0x56, 0xAE, 0xDC, 0x85, 0x5A, 0x5A, 0x66, 0x5A};
  SoundTransform(data.data(), data.size());
  EXPECT_EQ(data, expected);
}

TEST(SoundTransform, GroupsAreIndependentOfTheirPosition) {
  std::vector<std::uint8_t> data = {0x34, 0x12, 0xAB, 0xCD, 0x00, 0x00,
                                    0x00, 0x00, 0x34, 0x12, 0xAB, 0xCD};
  SoundTransform(data.data(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 4, data.begin() + 8));
}

TEST(SoundTransform, InverseUndoesItBothWays) {
  const std::vector<std::uint8_t> original = MakePatternData(4096, 7);
  std::vector<std::uint8_t> data = original;
  SoundTransform(data.data(), data.size());
  EXPECT_NE(data, original);
  InverseSoundTransform(data.data(), data.size());
  EXPECT_EQ(data, original);

  InverseSoundTransform(data.data(), data.size());
  SoundTransform(data.data(), data.size());
  EXPECT_EQ(data, original);
}

}  // namespace
}  // namespace orvan
