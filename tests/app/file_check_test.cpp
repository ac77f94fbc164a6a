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

// The two flavours part at two points in these tests. The Open choice takes gpsSize from three
// bytes and refuses model 1; the re-check takes all four bytes and accepts model 1, but writes no
// model label for it.
constexpr auto kOpen = CheckFlavour::OpenChoice;
constexpr auto kStartup = CheckFlavour::StartupRecheck;

// The base image of nearly all tests here. Its versions have three, two and one digits, so the
// labels also prove the zero padding: 123 reads "1.23", 45 reads "0.45" and 7 reads "0.07". No
// sound is set, so the sections start right after the 12-byte header.
ImageSpec ThreeSections() {
  ImageSpec spec;
  spec.main = PatternSection(1000, 123, 123);
  spec.sub = PatternSection(700, 45, 45);
  spec.gps = PatternSection(300, 7, 7);
  return spec;
}

// Adds sound data with version 4660 to a copy of the spec. In the image this also puts a 12-byte
// sound header after the first 12 bytes, so every section moves 12 bytes further back.
ImageSpec WithSound(ImageSpec spec, std::size_t size = 2048) {
  spec.sound = MakeSoundData(size, 4660);
  return spec;
}

// Overwrites bytes of the finished image in place; the length stays the same and nothing else is
// adjusted to the new values, which is how a header comes to contradict its file. The offset plus
// the number of bytes must lie inside the image, as the copy does not check it.
Image Patched(ImageSpec spec, std::size_t offset, std::vector<std::uint8_t> bytes) {
  Image image = BuildImage(spec);
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(offset));
  return image;
}

// Keeps the first `length` bytes of the image. The length must be below the built size, because
// resize would otherwise append zeros instead of cutting.
Image Cut(ImageSpec spec, std::size_t length) {
  Image image = BuildImage(spec);
  image.resize(length);
  return image;
}

// Where the GPS trailer and the sound version block of ThreeSections() lie.
const ImageLayout kPlain = ImageLayout::Compute(1000, 700, 300, 0, 0);
// The sizes here and in kPlain repeat those of ThreeSections() and the default of WithSound().
// Change them together, or the cuts computed from these offsets land somewhere else.
const ImageLayout kSounded = ImageLayout::Compute(1000, 700, 300, 12, 2048);

// The text each label holds after the check. An absent value and "" are different expectations: ""
// means that the check wrote an empty text, as it does to the model label of an image without
// sections.
struct Labels {
  Text model, main, sub, gps;  // empty: the check leaves the label unchanged
};
const Labels kShown{.model = "Aulo", .main = "1.23", .sub = "0.45", .gps = "0.07"};
// What a file that is not valid leaves in all four labels, replacing any text that the same check
// wrote before it met the fault.
const Labels kPlaceholders{.model = "___", .main = "_.__", .sub = "_.__", .gps = "_.__"};

// The values the result keeps, as plain decimal text ("123", not "1.23"). They do not depend on
// the verdict: a file that is not valid still keeps whatever could be read from it.
struct Stored {
  Text main, sub, gps, sound;
  std::optional<std::uint8_t> model;
};
const Stored kAllStored{.main = "123", .sub = "45", .gps = "7", .sound = std::nullopt, .model = 3};
const Stored kNothingStored{};

// One row of the table. The image is a function, so it is built only when its row runs.
struct Case {
  const char* name;
  std::function<Image()> image;
  CheckFlavour flavour;
  bool valid;
  Labels labels;
  Stored stored;
};

// Each row changes the base image in one respect and states the verdict, the final labels and the
// stored values separately, because they do not follow from one another. With a wrong GPS tag, for
// example, the file is not valid and the labels are placeholders, yet all three versions are
// stored.
std::vector<Case> Cases() {
  // Makes an image function that applies `change` to a fresh base spec. The inner lambda captures
  // `change` by copy because it outlives this call.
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
  // For rows in which the GPS trailer cannot be read whole, while Main, Sub and the model, which
  // are read independently of it, stay stored.
  Stored noGps = kAllStored;
  noGps.gps.reset();

  // An absent section is no fault: its label reads "0.00" and its version stays unstored. An image
  // with no sections at all is therefore valid, although it does not enable Start.
  return {
      {.name = "three sections",
       .image = spec(same),
       .flavour = kOpen,
       .valid = true,
       .labels = kShown,
       .stored = kAllStored},
      {.name = "three sections, re-check",
       .image = spec(same),
       .flavour = kStartup,
       .valid = true,
       .labels = kShown,
       .stored = kAllStored},
      {.name = "wrong GPS tag",
       .image = spec([](ImageSpec& s) { s.gps->tag = "GPX"; }),
       .flavour = kOpen,
       .valid = false,
       .labels = kPlaceholders,
       .stored = kAllStored},
      {.name = "lower-case Sub tag",
       .image = spec([](ImageSpec& s) { s.sub->tag = "rdm"; }),
       .flavour = kStartup,
       .valid = false,
       .labels = kPlaceholders,
       .stored = kAllStored},
      {.name = "only Main",
       .image = spec([](ImageSpec& s) { s.sub.reset(), s.gps.reset(); }),
       .flavour = kOpen,
       .valid = true,
       .labels = {.model = "Aulo", .main = "1.23", .sub = "0.00", .gps = "0.00"},
       .stored = {.main = "123", .sub = {}, .gps = {}, .sound = {}, .model = 3}},
      {.name = "no sections",
       .image = [] { return BuildImage(ImageSpec{}); },
       .flavour = kOpen,
       .valid = true,
       .labels = {.model = "", .main = "0.00", .sub = "0.00", .gps = "0.00"},
       .stored = kNothingStored},
      {.name = "model 1",
       .image = spec([](ImageSpec& s) { s.modelCode = 1; }),
       .flavour = kOpen,
       .valid = false,
       .labels = kPlaceholders,
       .stored = {.main = "123", .sub = "45", .gps = "7", .sound = {}, .model = 1}},
      {.name = "model 1, re-check",
       .image = spec([](ImageSpec& s) { s.modelCode = 1; }),
       .flavour = kStartup,
       .valid = true,
       .labels = {.model = {}, .main = "1.23", .sub = "0.45", .gps = "0.07"},
       .stored = {.main = "123", .sub = "45", .gps = "7", .sound = {}, .model = 1}},
      {.name = "Main version 0",
       .image = spec([](ImageSpec& s) { s.main->version = 0; }),
       .flavour = kOpen,
       .valid = false,
       .labels = kPlaceholders,
       .stored = {.main = {}, .sub = "45", .gps = "7", .sound = {}, .model = 3}},
      {.name = "sound version",
       .image = [] { return BuildImage(WithSound(ThreeSections())); },
       .flavour = kOpen,
       .valid = true,
       .labels = kShown,
       .stored = withSound},
      {.name = "12 bytes of sound",
       .image = [] { return BuildImage(WithSound(ThreeSections(), 12)); },
       .flavour = kOpen,
       .valid = true,
       .labels = kShown,
       .stored = withSound},
      // gpsSize bytes 8..11 = 2C 01 00 01: the Open choice reads 300, the re-check 2^24 + 300.
      {.name = "gpsSize byte 11 set",
       .image = [] { return Patched(ThreeSections(), 11, {1}); },
       .flavour = kOpen,
       .valid = true,
       .labels = kShown,
       .stored = kAllStored},
      {.name = "gpsSize byte 11 set, re-check",
       .image = [] { return Patched(ThreeSections(), 11, {1}); },
       .flavour = kStartup,
       .valid = false,
       .labels = kPlaceholders,
       .stored = noGps},
      {.name = "sound flag 1 without sound header",
       .image = [] { return Patched(ThreeSections(), 3, {1}); },
       .flavour = kOpen,
       .valid = true,
       .labels = kShown,
       .stored = kAllStored},
      // Flag 2 is no sound header: the Main trailer is looked for 12 bytes too early.
      {.name = "sound flag 2",
       .image = [] { return Patched(WithSound(ThreeSections()), 3, {2}); },
       .flavour = kOpen,
       .valid = false,
       .labels = kPlaceholders,
       .stored = {.main = {}, .sub = {}, .gps = {}, .sound = {}, .model = {}}},
      {.name = "empty file",
       .image = [] { return Image{}; },
       .flavour = kOpen,
       .valid = false,
       .labels = kPlaceholders,
       .stored = kNothingStored},
      {.name = "shorter than the header",
       .image = [] { return Cut(ThreeSections(), 11); },
       .flavour = kStartup,
       .valid = false,
       .labels = kPlaceholders,
       .stored = kNothingStored},
      {.name = "cut inside the sound header",
       .image = [] { return Cut(WithSound(ThreeSections()), 22); },
       .flavour = kOpen,
       .valid = false,
       .labels = kPlaceholders,
       .stored = kNothingStored},
      {.name = "cut inside the GPS trailer",
       .image = [] { return Cut(ThreeSections(), kPlain.gps.trailerOffset + 8); },
       .flavour = kOpen,
       .valid = false,
       .labels = kPlaceholders,
       .stored = noGps},
      {.name = "cut inside the sound version block",
       .image =
           [] { return Cut(WithSound(ThreeSections()), kSounded.soundVersionBlockOffset + 11); },
       .flavour = kOpen,
       .valid = false,
       .labels = kPlaceholders,
       .stored = kAllStored},
      {.name = "soundSize 8",
       .image =
           [] {
             // Changes only the size field at bytes 20 to 23; the 2048 bytes of sound stay in the
             // file. A size of 12 passes in a row above, while 8 is too small for the version
             // block. The section versions are stored all the same.
             return Patched(WithSound(ThreeSections()), 20, {8, 0, 0, 0});
           },
       .flavour = kOpen,
       .valid = false,
       .labels = kPlaceholders,
       .stored = kAllStored},
      {.name = "soundSize far past the end",
       .image =
           [] {
             // Little-endian 0x7FFFFFFF, about 2 GB, so the version block would lie far outside
             // the file. Only the sound version is missing from the stored values.
             return Patched(WithSound(ThreeSections()), 20, {0xFF, 0xFF, 0xFF, 0x7F});
           },
       .flavour = kOpen,
       .valid = false,
       .labels = kPlaceholders,
       .stored = kAllStored},
      {.name = "all size fields huge",
       .image =
           [] {
             // Replaces all 24 header bytes: mainSize becomes 0xFFFFFF, byte 3 keeps sound flag 1,
             // and the other three sizes become 0xFFFFFFFF. Offsets summed from these must not
             // wrap round to a place inside the file, so nothing may be stored.
             return Patched(
                 WithSound(ThreeSections()), 0,
                 {0xFF, 0xFF, 0xFF, 1,   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                  'Q',  'Z',  'S',  'D', 12,   0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF});
           },
       .flavour = kStartup,
       .valid = false,
       .labels = kPlaceholders,
       .stored = kNothingStored},
      // paddedSize wraps to 0 in 32 bits: the Sub trailer is looked for right after Main's.
      {.name = "subSize that wraps the padding",
       .image =
           [] {
             // The bytes make subSize 0xFFFFFE00, which is 512 short of 2^32, so 512 bytes of
             // padding bring the 32-bit sum to exactly 0. Main lies before Sub and is still read;
             // the place of GPS depends on Sub's size, so both are lost.
             return Patched(ThreeSections(), 4, {0x00, 0xFE, 0xFF, 0xFF});
           },
       .flavour = kOpen,
       .valid = false,
       .labels = kPlaceholders,
       .stored = {.main = "123", .sub = {}, .gps = {}, .sound = {}, .model = 3}},
      // A sound header length that wraps the 8-bit base below 4 leaves no size to read.
      {.name = "sound header length 245",
       .image = [] { return Patched(WithSound(ThreeSections()), 16, {245}); },
       .flavour = kOpen,
       .valid = false,
       .labels = kPlaceholders,
       .stored = {.main = {}, .sub = {}, .gps = {}, .sound = {}, .model = {}}},
  };
}

// Compares two results step by step, order included. The ASSERT on the sizes keeps the loop inside
// both vectors; it leaves only this helper, and the calling test goes on.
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

// Runs each row through a real file and then through memory, and expects the same outcome from
// both.
TEST(CheckImageFile, Cases) {
  test::TempDir dir;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Image image = c.image();
    const FileCheckResult result = CheckImageFile(dir.Write("image.bin", image), c.flavour);
    // Even the empty file must count as opened: being unable to open a file and finding it
    // incorrect are separate outcomes. A failure here ends the whole test, so later rows do not
    // run.
    ASSERT_TRUE(result.opened);
    EXPECT_EQ(result.valid, c.valid);
    // The final label is the last text written to that control, or no value if none was. Control
    // 1016 is the model, 1009 Main, 1020 Sub and 1019 GPS.
    EXPECT_EQ(result.FinalLabel(1016), c.labels.model);
    EXPECT_EQ(result.FinalLabel(1009), c.labels.main);
    EXPECT_EQ(result.FinalLabel(1020), c.labels.sub);
    EXPECT_EQ(result.FinalLabel(1019), c.labels.gps);
    EXPECT_EQ(result.fileMainVersion, c.stored.main);
    EXPECT_EQ(result.fileSubVersion, c.stored.sub);
    EXPECT_EQ(result.fileGpsVersion, c.stored.gps);
    EXPECT_EQ(result.fileSoundVersion, c.stored.sound);
    EXPECT_EQ(result.fileModel, c.stored.model);
    // One stored section version is enough to enable Start, whatever the verdict. The row with
    // Main version 0 is not valid, but Sub and GPS still enable it.
    EXPECT_EQ(result.StartEnabled(), c.stored.main || c.stored.sub || c.stored.gps);

    // One message, and only for a file that is not valid.
    const auto messages = std::count_if(result.steps.begin(), result.steps.end(), [](auto& s) {
      return s.kind == CheckStep::Kind::ShowMessage && s.text == "It is not correct file.";
    });
    EXPECT_EQ(messages, c.valid ? 0 : 1);

    // For the empty file the size is 0 and data() may be null, so the check in memory must not
    // read through the pointer before it has looked at the size.
    ExpectSameOutcome(result, CheckImageBytes(image.data(), image.size(), c.flavour));
  }
}

constexpr auto kLabel = CheckStep::Kind::SetLabel;
constexpr auto kEnable = CheckStep::Kind::EnableStart;
constexpr auto kMessage = CheckStep::Kind::ShowMessage;

// Checks the exact sequence of steps. For an EnableStart step only the kind counts; the control
// and text that the expected lists give for it are not compared.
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

// The model label comes first, then each section in the order Main, Sub, GPS sets its label and
// enables Start, so a full image enables Start three times.
TEST(CheckImageFile, ValidImageSetsLabelsAndEnablesStartInOrder) {
  const Image image = BuildImage(ThreeSections());
  ExpectSteps(CheckImageBytes(image.data(), image.size(), kOpen),
              std::vector<CheckStep>{{.kind = kLabel, .control = 1016, .text = "Aulo"},
                                     {.kind = kLabel, .control = 1009, .text = "1.23"},
                                     {.kind = kEnable, .control = 1002, .text = ""},
                                     {.kind = kLabel, .control = 1020, .text = "0.45"},
                                     {.kind = kEnable, .control = 1002, .text = ""},
                                     {.kind = kLabel, .control = 1019, .text = "0.07"},
                                     {.kind = kEnable, .control = 1002, .text = ""}});
}

// A failed section does not stop the check. Main adds neither a label nor an enable step, Sub and
// GPS still add theirs, and only then come the single message and the four placeholders. Control
// 1009 is thus first written by its placeholder.
TEST(CheckImageFile, MainVersionZeroLeavesTheMainLabelUntilThePlaceholders) {
  ImageSpec spec = ThreeSections();
  spec.main->version = 0;
  spec.main->tag = "XXX";  // not examined once the version has failed
  const Image image = BuildImage(spec);
  ExpectSteps(
      CheckImageBytes(image.data(), image.size(), kOpen),
      std::vector<CheckStep>{{.kind = kLabel, .control = 1016, .text = "Aulo"},
                             {.kind = kLabel, .control = 1020, .text = "0.45"},
                             {.kind = kEnable, .control = 1002, .text = ""},
                             {.kind = kLabel, .control = 1019, .text = "0.07"},
                             {.kind = kEnable, .control = 1002, .text = ""},
                             {.kind = kMessage, .control = 0, .text = "It is not correct file."},
                             {.kind = kLabel, .control = 1016, .text = "___"},
                             {.kind = kLabel, .control = 1009, .text = "_.__"},
                             {.kind = kLabel, .control = 1020, .text = "_.__"},
                             {.kind = kLabel, .control = 1019, .text = "_.__"}});
}

TEST(CheckImageFile, StoresHeaderValuesOfEachFlavour) {
  // Byte 11 is the top byte of the four at gpsSize, so one image gives the two flavours different
  // sizes.
  const Image image = Patched(WithSound(ThreeSections()), 11, {1});
  const FileCheckResult open = CheckImageBytes(image.data(), image.size(), kOpen);
  const FileCheckResult startup = CheckImageBytes(image.data(), image.size(), kStartup);
  for (const auto* result : {&open, &startup}) {
    EXPECT_TRUE(result->headerRead);
    EXPECT_EQ(result->mainSize, 1000u);
    EXPECT_EQ(result->subSize, 700u);
    EXPECT_EQ(result->soundSize, 2048u);
    // 12 bytes of header plus 12 bytes of sound header; without sound the sections would begin at
    // 12.
    EXPECT_EQ(result->sectionBase, 24);
  }
  EXPECT_EQ(open.gpsSize, 300u);
  EXPECT_EQ(startup.gpsSize, (1u << 24) + 300u);

  // One byte short of the 12-byte header, the longest file in which no header can be read.
  const Image noHeader(11, 0);
  EXPECT_FALSE(CheckImageBytes(noHeader.data(), noHeader.size(), kOpen).headerRead);
}

// The file is never written to the new folder, so opening it fails. `valid` is false here too, but
// there is no message step; a caller has to look at `opened` to tell this from an incorrect file,
// and finds the reason in `openError`.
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
