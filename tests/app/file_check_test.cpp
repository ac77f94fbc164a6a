// The file check of the "Open" choice and of the start-up re-check, on images made by the
// builder and then damaged on purpose.
#include "app/file_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "image/image_builder.h"
#include "image/image_format.h"
#include "support/temp_dir.h"

namespace orvan {
namespace {

using Image = std::vector<std::uint8_t>;
using Text = std::optional<std::string>;

constexpr auto kOpen = CheckFlavour::OpenChoice;
constexpr auto kStartup = CheckFlavour::StartupRecheck;

SectionSpec Data(std::size_t size, std::uint16_t version) {
  SectionSpec section;
  section.data = MakePatternData(size, version);
  section.version = version;
  return section;
}

ImageSpec ThreeSections() {
  ImageSpec spec;
  spec.main = Data(1000, 123);
  spec.sub = Data(700, 45);
  spec.gps = Data(300, 7);
  return spec;
}

ImageSpec WithSound(ImageSpec spec, std::size_t size = 2048) {
  spec.sound = MakeSoundData(size, 4660);
  return spec;
}

Image Patched(ImageSpec spec, std::size_t offset, std::vector<std::uint8_t> bytes) {
  Image image = BuildImage(spec);
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(offset));
  return image;
}

Image Cut(ImageSpec spec, std::size_t length) {
  Image image = BuildImage(spec);
  image.resize(length);
  return image;
}

// Where the GPS trailer and the sound version block of ThreeSections() lie.
const ImageLayout kPlain = ImageLayout::Compute(1000, 700, 300, 0, 0);
const ImageLayout kSounded = ImageLayout::Compute(1000, 700, 300, 12, 2048);

struct Labels {
  Text model, main, sub, gps;  // empty: the check leaves the label unchanged
};
const Labels kShown{"Aulo", "1.23", "0.45", "0.07"};
const Labels kPlaceholders{"___", "_.__", "_.__", "_.__"};

struct Stored {
  Text main, sub, gps, sound;
  std::optional<std::uint8_t> model;
};
const Stored kAllStored{"123", "45", "7", std::nullopt, 3};
const Stored kNothingStored{};

struct Case {
  const char* name;
  std::function<Image()> image;
  CheckFlavour flavour;
  bool valid;
  Labels labels;
  Stored stored;
};

std::vector<Case> Cases() {
  auto spec = [](std::function<void(ImageSpec&)> change) {
    return [change] {
      ImageSpec s = ThreeSections();
      change(s);
      return BuildImage(s);
    };
  };
  auto same = [](ImageSpec&) {};
  Stored withSound = kAllStored;
  withSound.sound = "4660";
  Stored noGps = kAllStored;
  noGps.gps.reset();

  return {
      {"three sections", spec(same), kOpen, true, kShown, kAllStored},
      {"three sections, re-check", spec(same), kStartup, true, kShown, kAllStored},
      {"wrong GPS tag", spec([](ImageSpec& s) { s.gps->tag = "GPX"; }), kOpen, false, kPlaceholders,
       kAllStored},
      {"lower-case Sub tag", spec([](ImageSpec& s) { s.sub->tag = "rdm"; }), kStartup, false,
       kPlaceholders, kAllStored},
      {"only Main",
       spec([](ImageSpec& s) { s.sub.reset(), s.gps.reset(); }),
       kOpen,
       true,
       {"Aulo", "1.23", "0.00", "0.00"},
       {"123", {}, {}, {}, 3}},
      {"no sections",
       [] { return BuildImage(ImageSpec{}); },
       kOpen,
       true,
       {"", "0.00", "0.00", "0.00"},
       kNothingStored},
      {"model 1",
       spec([](ImageSpec& s) { s.modelCode = 1; }),
       kOpen,
       false,
       kPlaceholders,
       {"123", "45", "7", {}, 1}},
      {"model 1, re-check",
       spec([](ImageSpec& s) { s.modelCode = 1; }),
       kStartup,
       true,
       {{}, "1.23", "0.45", "0.07"},
       {"123", "45", "7", {}, 1}},
      {"Main version 0",
       spec([](ImageSpec& s) { s.main->version = 0; }),
       kOpen,
       false,
       kPlaceholders,
       {{}, "45", "7", {}, 3}},
      {"sound version", [] { return BuildImage(WithSound(ThreeSections())); }, kOpen, true, kShown,
       withSound},
      {"12 bytes of sound", [] { return BuildImage(WithSound(ThreeSections(), 12)); }, kOpen, true,
       kShown, withSound},
      // gpsSize bytes 8..11 = 2C 01 00 01: the Open choice reads 300, the re-check 2^24 + 300.
      {"gpsSize byte 11 set", [] { return Patched(ThreeSections(), 11, {1}); }, kOpen, true, kShown,
       kAllStored},
      {"gpsSize byte 11 set, re-check", [] { return Patched(ThreeSections(), 11, {1}); }, kStartup,
       false, kPlaceholders, noGps},
      {"sound flag 1 without sound header", [] { return Patched(ThreeSections(), 3, {1}); }, kOpen,
       true, kShown, kAllStored},
      // Flag 2 is no sound header: the Main trailer is looked for 12 bytes too early.
      {"sound flag 2",
       [] { return Patched(WithSound(ThreeSections()), 3, {2}); },
       kOpen,
       false,
       kPlaceholders,
       {{}, {}, {}, {}, {}}},
      {"empty file", [] { return Image{}; }, kOpen, false, kPlaceholders, kNothingStored},
      {"shorter than the header", [] { return Cut(ThreeSections(), 11); }, kStartup, false,
       kPlaceholders, kNothingStored},
      {"cut inside the sound header", [] { return Cut(WithSound(ThreeSections()), 22); }, kOpen,
       false, kPlaceholders, kNothingStored},
      {"cut inside the GPS trailer",
       [] { return Cut(ThreeSections(), kPlain.gps.trailerOffset + 8); }, kOpen, false,
       kPlaceholders, noGps},
      {"cut inside the sound version block",
       [] { return Cut(WithSound(ThreeSections()), kSounded.soundVersionBlockOffset + 11); }, kOpen,
       false, kPlaceholders, kAllStored},
      {"soundSize 8",
       [] {
         return Patched(WithSound(ThreeSections()), 20, {8, 0, 0, 0});
       },
       kOpen, false, kPlaceholders, kAllStored},
      {"soundSize far past the end",
       [] {
         return Patched(WithSound(ThreeSections()), 20, {0xFF, 0xFF, 0xFF, 0x7F});
       },
       kOpen, false, kPlaceholders, kAllStored},
      {"all size fields huge",
       [] {
         return Patched(WithSound(ThreeSections()), 0,
                        {0xFF, 0xFF, 0xFF, 1,   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         'Q',  'Z',  'S',  'D', 12,   0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF});
       },
       kStartup, false, kPlaceholders, kNothingStored},
      // paddedSize wraps to 0 in 32 bits: the Sub trailer is looked for right after Main's.
      {"subSize that wraps the padding",
       [] {
         return Patched(ThreeSections(), 4, {0x00, 0xFE, 0xFF, 0xFF});
       },
       kOpen,
       false,
       kPlaceholders,
       {"123", {}, {}, {}, 3}},
      // A sound header length that wraps the 8-bit base below 4 leaves no size to read.
      {"sound header length 245",
       [] { return Patched(WithSound(ThreeSections()), 16, {245}); },
       kOpen,
       false,
       kPlaceholders,
       {{}, {}, {}, {}, {}}},
  };
}

void ExpectSameOutcome(const FileCheckResult& a, const FileCheckResult& b) {
  ASSERT_EQ(a.steps.size(), b.steps.size());
  for (std::size_t i = 0; i < a.steps.size(); ++i) {
    EXPECT_EQ(a.steps[i].kind, b.steps[i].kind) << i;
    EXPECT_EQ(a.steps[i].control, b.steps[i].control) << i;
    EXPECT_EQ(a.steps[i].text, b.steps[i].text) << i;
  }
  EXPECT_EQ(a.valid, b.valid);
  EXPECT_EQ(a.fileModel, b.fileModel);
  EXPECT_EQ(a.fileSoundVersion, b.fileSoundVersion);
}

TEST(CheckImageFile, Cases) {
  test::TempDir dir;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Image image = c.image();
    const FileCheckResult result = CheckImageFile(dir.Write("image.bin", image), c.flavour);
    ASSERT_TRUE(result.opened);
    EXPECT_EQ(result.valid, c.valid);
    EXPECT_EQ(result.FinalLabel(1016), c.labels.model);
    EXPECT_EQ(result.FinalLabel(1009), c.labels.main);
    EXPECT_EQ(result.FinalLabel(1020), c.labels.sub);
    EXPECT_EQ(result.FinalLabel(1019), c.labels.gps);
    EXPECT_EQ(result.fileMainVersion, c.stored.main);
    EXPECT_EQ(result.fileSubVersion, c.stored.sub);
    EXPECT_EQ(result.fileGpsVersion, c.stored.gps);
    EXPECT_EQ(result.fileSoundVersion, c.stored.sound);
    EXPECT_EQ(result.fileModel, c.stored.model);
    EXPECT_EQ(result.StartEnabled(), c.stored.main || c.stored.sub || c.stored.gps);

    // One message, and only for a file that is not valid.
    const auto messages = std::count_if(result.steps.begin(), result.steps.end(), [](auto& s) {
      return s.kind == CheckStep::Kind::ShowMessage && s.text == "It is not correct file.";
    });
    EXPECT_EQ(messages, c.valid ? 0 : 1);

    ExpectSameOutcome(result, CheckImageBytes(image.data(), image.size(), c.flavour));
  }
}

constexpr auto kLabel = CheckStep::Kind::SetLabel;
constexpr auto kEnable = CheckStep::Kind::EnableStart;
constexpr auto kMessage = CheckStep::Kind::ShowMessage;

void ExpectSteps(const FileCheckResult& result, const std::vector<CheckStep>& expected) {
  ASSERT_EQ(result.steps.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(result.steps[i].kind, expected[i].kind) << i;
    if (expected[i].kind != kEnable) {
      EXPECT_EQ(result.steps[i].control, expected[i].control) << i;
      EXPECT_EQ(result.steps[i].text, expected[i].text) << i;
    }
  }
}

TEST(CheckImageFile, ValidImageSetsLabelsAndEnablesStartInOrder) {
  const Image image = BuildImage(ThreeSections());
  ExpectSteps(CheckImageBytes(image.data(), image.size(), kOpen),
              std::vector<CheckStep>{{kLabel, 1016, "Aulo"},
                                     {kLabel, 1009, "1.23"},
                                     {kEnable, 1002, ""},
                                     {kLabel, 1020, "0.45"},
                                     {kEnable, 1002, ""},
                                     {kLabel, 1019, "0.07"},
                                     {kEnable, 1002, ""}});
}

TEST(CheckImageFile, MainVersionZeroLeavesTheMainLabelUntilThePlaceholders) {
  ImageSpec spec = ThreeSections();
  spec.main->version = 0;
  spec.main->tag = "XXX";  // not examined once the version has failed
  const Image image = BuildImage(spec);
  ExpectSteps(CheckImageBytes(image.data(), image.size(), kOpen),
              std::vector<CheckStep>{{kLabel, 1016, "Aulo"},
                                     {kLabel, 1020, "0.45"},
                                     {kEnable, 1002, ""},
                                     {kLabel, 1019, "0.07"},
                                     {kEnable, 1002, ""},
                                     {kMessage, 0, "It is not correct file."},
                                     {kLabel, 1016, "___"},
                                     {kLabel, 1009, "_.__"},
                                     {kLabel, 1020, "_.__"},
                                     {kLabel, 1019, "_.__"}});
}

TEST(CheckImageFile, StoresHeaderValuesOfEachFlavour) {
  const Image image = Patched(WithSound(ThreeSections()), 11, {1});
  const FileCheckResult open = CheckImageBytes(image.data(), image.size(), kOpen);
  const FileCheckResult startup = CheckImageBytes(image.data(), image.size(), kStartup);
  for (const auto* result : {&open, &startup}) {
    EXPECT_TRUE(result->headerRead);
    EXPECT_EQ(result->mainSize, 1000u);
    EXPECT_EQ(result->subSize, 700u);
    EXPECT_EQ(result->soundSize, 2048u);
    EXPECT_EQ(result->sectionBase, 24);
  }
  EXPECT_EQ(open.gpsSize, 300u);
  EXPECT_EQ(startup.gpsSize, (1u << 24) + 300u);

  const Image noHeader(11, 0);
  EXPECT_FALSE(CheckImageBytes(noHeader.data(), noHeader.size(), kOpen).headerRead);
}

TEST(CheckImageFile, FileThatCannotBeOpenedChangesNothing) {
  test::TempDir dir;
  const FileCheckResult result = CheckImageFile(dir.File("missing.bin"), kOpen);
  EXPECT_FALSE(result.opened);
  EXPECT_FALSE(result.openError.empty());
  EXPECT_TRUE(result.steps.empty());
  EXPECT_FALSE(result.valid);
}

}  // namespace
}  // namespace orvan
