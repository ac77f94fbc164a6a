// The one header reading with the options by which its readers differ: which bytes give gpsSize
// and soundSize, what a header cut short gives, and where the reading leaves the file.
#include "image/header_reading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/image_file.h"

namespace orvan {
namespace {

using Bits = HeaderReading::GpsSize;
using SoundAt = HeaderReading::SoundSize;
using Outcome = HeaderFields::Outcome;

// Header bytes: Main 1000, Sub 700, GPS bytes 8 to 11 as given; then the sound header's magic,
// length, three unread bytes and the size field at offset 20 (2048), then 4096 at offset 24;
// cut to `length` bytes.
std::vector<std::uint8_t> Image(std::uint8_t soundFlag, std::string magic, std::uint8_t soundLength,
                                std::size_t length, std::uint8_t gpsByte11 = 0) {
  // Zeros fill what is not set below, so bytes 17 to 19 and 28 to 31 stay 0.
  std::vector<std::uint8_t> bytes(32, 0);
  WriteU24LE(bytes.data(), 1000);
  bytes[3] = soundFlag;
  WriteU32LE(bytes.data() + 4, 700);
  bytes[8] = 0x00;
  bytes[9] = 0x02;
  bytes[10] = 0x00;
  // Little-endian, bytes 8 to 10 give 0x000200, which is 512. With byte 11 set to 1, a 32-bit
  // reading gives 0x01000200 and a 24-bit one still 512.
  bytes[11] = gpsByte11;
  std::copy(magic.begin(), magic.end(), bytes.begin() + 12);
  bytes[16] = soundLength;
  WriteU32LE(bytes.data() + 20, 2048);
  // The two sizes differ so that the result shows which place was read: 2048 from offset 20, 4096
  // from offset 24.
  WriteU32LE(bytes.data() + 24, 4096);
  // Cutting comes last, since the writes above need the full 32 bytes.
  bytes.resize(length);
  return bytes;
}

TEST(ReadImageHeader, ReadsEachFieldAsTheOptionsSay) {
  // The three option sets differ in one option from one to the next, so a pair of cases on the
  // same bytes shows the effect of a single option.
  constexpr HeaderReading kOpen{.gpsSize = Bits::Bits24, .soundSize = SoundAt::AtHeaderEnd};
  constexpr HeaderReading kRecheck{.gpsSize = Bits::Bits32, .soundSize = SoundAt::AtHeaderEnd};
  constexpr HeaderReading kRun{.gpsSize = Bits::Bits32, .soundSize = SoundAt::AtOffset20};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    HeaderReading reading;
    Outcome outcome;
    std::uint32_t gpsSize;
    std::uint8_t sectionBase;
    std::uint32_t soundSize;
    std::uint64_t endsAt;
  };
  // The section base is 12 plus the sound header's length, kept in 8 bits. Length 12 gives 24, so
  // the last four bytes of the header start at 20; length 16 gives 28, and they start at 24.
  // Length 245 gives 257, which wraps to 1 and leaves no four bytes before it. An end at 17 means
  // that the magic (12 to 15) and the length byte (16) were read, but no size.
  const Case cases[] = {
      {"byte 11 is ignored in 24 bits", Image(0, "", 0, 32, 1), kOpen, Outcome::Read, 512, 12, 0,
       12},
      {"byte 11 counts in 32 bits", Image(0, "", 0, 32, 1), kRecheck, Outcome::Read, 0x1000200, 12,
       0, 12},
      {"sound header of 12: the file check", Image(1, "QZSD", 12, 32), kRecheck, Outcome::Read, 512,
       24, 2048, 24},
      {"sound header of 12: the run", Image(1, "QZSD", 12, 32), kRun, Outcome::Read, 512, 24, 2048,
       24},
      {"sound header of 16: the file check reads its last four bytes", Image(1, "QZSD", 16, 32),
       kOpen, Outcome::Read, 512, 28, 4096, 28},
      {"sound header of 16: the run reads offset 20", Image(1, "QZSD", 16, 32), kRun, Outcome::Read,
       512, 28, 2048, 24},
      {"soundFlag 2: no sound header", Image(2, "QZSD", 12, 32), kRun, Outcome::Read, 512, 12, 0,
       12},
      {"another magic: no sound data", Image(1, "QZSX", 12, 32), kOpen, Outcome::Read, 512, 12, 0,
       17},
      {"magic cut short: no sound data", Image(1, "QZSD", 12, 15), kOpen, Outcome::Read, 512, 12, 0,
       15},
      {"length wraps the base below 4: no place for the size", Image(1, "QZSD", 245, 32), kOpen,
       Outcome::SoundSizeUnreadable, 512, 1, 0, 17},
      {"length wraps the base: the run reads offset 20 all the same", Image(1, "QZSD", 245, 32),
       kRun, Outcome::Read, 512, 1, 2048, 24},
      {"size cut short: the file check", Image(1, "QZSD", 12, 22), kOpen,
       Outcome::SoundSizeUnreadable, 512, 24, 0, 22},
      {"size cut short: the run", Image(1, "QZSD", 12, 22), kRun, Outcome::SoundSizeUnreadable,
       0x200, 24, 0, 22},
      {"header cut short", Image(0, "", 0, 11), kRun, Outcome::HeaderCutShort, 0, 12, 0, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFile file;
    // The image is handed over as bytes in memory, so no temporary file is needed for each case.
    file.OpenBytes(std::make_shared<const std::vector<std::uint8_t>>(c.file));
    const HeaderFields fields = ReadImageHeader(file, c.reading);
    EXPECT_EQ(fields.outcome, c.outcome);
    EXPECT_EQ(fields.gpsSize, c.gpsSize);
    EXPECT_EQ(fields.sectionBase, c.sectionBase);
    EXPECT_EQ(fields.soundSize, c.soundSize);
    // The end position is checked on failures too: a reading that runs out of bytes stops at the
    // end of the file, such as 22 for the size cut short.
    EXPECT_EQ(file.Position(), c.endsAt);
    // A header cut short makes no promise about these two sizes, even though 11 bytes hold both of
    // them.
    if (c.outcome != Outcome::HeaderCutShort) {
      EXPECT_EQ(fields.mainSize, 1000u);
      EXPECT_EQ(fields.subSize, 700u);
    }
  }
}

}  // namespace
}  // namespace orvan
