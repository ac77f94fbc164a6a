#include "update/header_reread.h"

#include <cstring>
#include <string>

#include "image/image_format.h"

namespace orvan {

namespace {

constexpr std::size_t kSizeFieldBytes = 4;
constexpr std::size_t kSoundMagicAndLengthBytes = 5;
constexpr std::uint64_t kSoundHeaderGap = 3;  // the unread bytes before soundSize

}  // namespace

std::string_view TrailerName(Section section) {
  switch (section) {
    case Section::Main:
      return "the Main trailer";
    case Section::Sub:
      return "the Sub trailer";
    case Section::Gps:
      return "the GPS trailer";
  }
  return "a trailer";
}

PhaseEnd CheckTrailerAtPosition(RunState& run, std::string_view trailer) {
  const std::uint64_t offset = run.image.Position();
  std::uint8_t magic[4] = {};
  const std::size_t magicRead = run.image.Read(magic, sizeof magic);
  const std::size_t tagRead = run.image.Read(run.tagRead.data(), run.tagRead.size());
  if (run.image.ReadFailed()) {
    return PhaseEnd::Abort;
  }
  std::string& fault = run.report.fileFault;
  if (magicRead + tagRead < kTrailerCheckBytes) {
    fault = "the file ends before the end of ";
  } else if (std::memcmp(magic, kTrailerMagic.data(), sizeof magic) != 0) {
    fault = "no \"QZDH\" magic in ";
  } else {
    return PhaseEnd::Done;
  }
  fault += trailer;
  fault += " (its magic and tag at offset " + std::to_string(offset) + ")";
  return PhaseEnd::FileError;
}

PhaseEnd RereadImageHeader(RunState& run) {
  ImageFile& image = run.image;
  if (image.Length() < kMinimumImageLength) {
    run.report.fileFault =
        "the file is shorter than " + std::to_string(kMinimumImageLength) + " bytes";
    return PhaseEnd::FileError;
  }

  // The file holds at least 27 bytes, so the header reads below cannot end early; only a
  // read error can cut them short.
  std::uint8_t bytes[kSoundMagicAndLengthBytes] = {};
  image.SeekFromStart(0);
  image.Read(bytes, kSizeFieldBytes);
  run.Of(Section::Main).extent = sectionExtent(ReadU24LE(bytes));
  const std::uint8_t soundFlag = bytes[3];

  image.Read(bytes, kSizeFieldBytes);
  run.Of(Section::Sub).extent = sectionExtent(ReadU32LE(bytes));

  image.Read(bytes, kSizeFieldBytes);
  std::uint32_t gpsSize = ReadU32LE(bytes);

  run.sectionBase = static_cast<std::uint8_t>(kImageHeaderSize);
  run.soundSize = 0;
  if (soundFlag == 1) {
    image.Read(bytes, kSoundMagicAndLengthBytes);
    if (std::memcmp(bytes, kSoundHeaderMagic.data(), kSoundHeaderMagic.size()) == 0) {
      run.sectionBase = static_cast<std::uint8_t>(run.sectionBase + bytes[4]);
      image.SeekForward(kSoundHeaderGap);
      image.Read(bytes, kSizeFieldBytes);
      run.soundSize = ReadU32LE(bytes);
    }
  }
  run.Of(Section::Gps).extent = sectionExtent(gpsSize);
  if (image.ReadFailed()) {
    return PhaseEnd::Abort;
  }

  // The Main trailer is reached by skipping forward from where the header reads ended.
  const std::uint32_t mainExtent = run.Of(Section::Main).extent;
  if (mainExtent != 0) {
    image.SeekForward(mainExtent - kTrailerCheckBytes);
    const PhaseEnd trailer = CheckTrailerAtPosition(run, TrailerName(Section::Main));
    if (trailer != PhaseEnd::Done) {
      return trailer;
    }
  }
  image.SeekFromStart(run.sectionBase);
  return PhaseEnd::Done;
}

}  // namespace orvan
