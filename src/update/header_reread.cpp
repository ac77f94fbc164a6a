#include "update/header_reread.h"

#include <cstring>
#include <string>

#include "image/header_reading.h"
#include "image/image_format.h"
#include "protocol/section_table.h"

namespace orvan {

namespace {

// The run takes gpsSize whole and soundSize from offset 20, where a 12-byte sound header has it.
constexpr HeaderReading kRunReading{.gpsSize = HeaderReading::GpsSize::Bits32,
                                    .soundSize = HeaderReading::SoundSize::AtOffset20};

}  // namespace

std::string_view TrailerName(Section section) {
  return ParamsFor(section).trailerName;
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
  const auto tooShort = [&run] {
    run.report.fileFault =
        "the file is shorter than " + std::to_string(kMinimumImageLength) + " bytes";
    return PhaseEnd::FileError;
  };
  if (image.Length() < kMinimumImageLength) {
    return tooShort();
  }

  // The file holds at least 27 bytes, so the header reads cannot end early: only a read error,
  // or a file cut after it was opened, can cut them short.
  const HeaderFields header = ReadImageHeader(image, kRunReading);
  if (image.ReadFailed()) {
    return PhaseEnd::Abort;
  }
  if (header.outcome != HeaderFields::Outcome::Read) {
    return tooShort();
  }
  run.Of(Section::Main).extent = sectionExtent(header.mainSize);
  run.Of(Section::Sub).extent = sectionExtent(header.subSize);
  run.Of(Section::Gps).extent = sectionExtent(header.gpsSize);
  run.layout = LayoutOf(header);
  run.soundSize = header.soundSize;

  // The Main trailer is reached by skipping forward from where the header reads ended.
  const std::uint32_t mainExtent = run.Of(Section::Main).extent;
  if (mainExtent != 0) {
    image.SeekForward(mainExtent - kTrailerCheckBytes);
    const PhaseEnd trailer = CheckTrailerAtPosition(run, TrailerName(Section::Main));
    if (trailer != PhaseEnd::Done) {
      return trailer;
    }
  }
  image.SeekFromStart(run.layout.sectionBase);
  return PhaseEnd::Done;
}

}  // namespace orvan
