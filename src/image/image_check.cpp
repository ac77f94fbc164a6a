// The check of an image file that the "Open" choice, the start-up re-check and the command
// line run.
//
// It follows the reading order the dialog has always used: the header, the sound header
// (locateSound), the Main trailer by an absolute seek, then each later trailer and the sound
// version block by skipping forward from where the previous read ended. Every test goes on
// to the end, so later findings and values are still produced; a file that failed any test
// ends with "not a correct file" and the placeholders.
//
// Anything that cannot be read in full (a file shorter than its header, a trailer cut short,
// a size field that points past the end) counts as a failed test: reads past the end simply
// return fewer bytes, so a size field never drives an allocation or a read of its own size.
#include "image/image_check.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "image/header_reading.h"
#include "image/image_file.h"
#include "image/image_format.h"
#include "image/sound_transform.h"

namespace orvan {
namespace {

// An image held in memory, read with the same positioning rules as ImageFile.
class MemoryImage {
 public:
  MemoryImage(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  void SeekFromStart(std::uint64_t offset) { position_ = offset; }
  void SeekForward(std::uint64_t delta) { position_ += delta; }
  std::size_t Read(void* buffer, std::size_t count) {
    if (position_ >= size_) {
      return 0;
    }
    const std::size_t got = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, static_cast<std::uint64_t>(size_) - position_));
    std::copy_n(data_ + position_, got, static_cast<std::uint8_t*>(buffer));
    position_ += got;
    return got;
  }
  bool ReadFailed() const { return false; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t position_ = 0;
};

// The "Open" choice has always taken gpsSize from bytes 8 to 10 only; both take soundSize from
// where the sound header's own length places it.
HeaderReading ReadingOf(CheckFlavour flavour) {
  return {.gpsSize = flavour == CheckFlavour::OpenChoice ? HeaderReading::GpsSize::Bits24
                                                         : HeaderReading::GpsSize::Bits32,
          .soundSize = HeaderReading::SoundSize::AtHeaderEnd};
}

template <typename Source>
class Checker {
 public:
  Checker(Source& source, CheckFlavour flavour, ImageCheckResult& result)
      : source_(source), flavour_(flavour), result_(result) {}

  void Run() {
    const HeaderFields header = ReadImageHeader(source_, ReadingOf(flavour_));
    NoteReadFailure();
    if (header.outcome == HeaderFields::Outcome::HeaderCutShort) {
      // Too short to be an image at all: not valid, nothing else read.
      Reject();
      return;
    }
    result_.headerRead = true;
    result_.mainSize = header.mainSize;
    result_.subSize = header.subSize;
    result_.gpsSize = header.gpsSize;
    result_.sectionBase = header.sectionBase;
    result_.soundSize = header.soundSize;
    if (header.outcome == HeaderFields::Outcome::SoundSizeUnreadable) {
      valid_ = false;  // the sound header is cut short, or its length leaves no place for the size
    }

    CheckMain();
    CheckFollowingSection(Section::Sub, result_.subSize, result_.fileSubVersion);
    CheckFollowingSection(Section::Gps, result_.gpsSize, result_.fileGpsVersion);
    ReadSoundVersion();

    if (valid_) {
      result_.valid = true;
    } else {
      Reject();
    }
  }

 private:
  // A read error is sticky in the source: noting it after each read is enough.
  void NoteReadFailure() {
    if (source_.ReadFailed()) {
      result_.readFailed = true;
    }
  }

  bool ReadExactly(std::uint8_t* buffer, std::size_t count) {
    const bool complete = source_.Read(buffer, count) == count;
    NoteReadFailure();
    return complete;
  }

  void Found(CheckFinding::Kind kind, Section section = Section::Main, std::string digits = {}) {
    result_.findings.push_back({kind, section, std::move(digits)});
  }

  // Reads the 9-byte trailer at the current position. Empty when it cannot be read in full,
  // which counts as a trailer without the magic.
  std::optional<SectionTrailer> ReadTrailer() {
    std::array<std::uint8_t, kSectionTrailerSize> bytes{};
    if (!ReadExactly(bytes.data(), bytes.size())) {
      return std::nullopt;
    }
    const SectionTrailer trailer = SectionTrailer::Parse(bytes.data());
    if (!trailer.magicMatches) {
      return std::nullopt;
    }
    return trailer;
  }

  // The checks after the magic: version number, tag, then the version found and stored.
  void AcceptVersion(const SectionTrailer& trailer, Section section,
                     std::optional<std::string>& stored) {
    if (!trailer.version.HasValidVersion()) {
      valid_ = false;
      return;
    }
    if (!trailer.TagMatches(section)) {
      valid_ = false;
    }
    const std::string text = std::to_string(trailer.version.version);
    Found(CheckFinding::Kind::Version, section, text);
    Found(CheckFinding::Kind::StartAllowed);
    stored = text;
  }

  void CheckMain() {
    if (result_.mainSize == 0) {
      Found(CheckFinding::Kind::ModelUnnamed);
      Found(CheckFinding::Kind::NoSection, Section::Main);
      return;
    }
    source_.SeekFromStart(std::uint64_t{result_.sectionBase} + paddedSize(result_.mainSize));
    const auto trailer = ReadTrailer();
    if (!trailer) {
      valid_ = false;
      return;
    }
    result_.fileModel = trailer->version.modelCode;
    if (trailer->version.modelCode == kAuloModelCode) {
      Found(CheckFinding::Kind::AuloModel);
    } else if (flavour_ == CheckFlavour::OpenChoice) {
      valid_ = false;
    }
    AcceptVersion(*trailer, Section::Main, result_.fileMainVersion);
  }

  // Sub and GPS: reached by skipping forward from where the previous read ended.
  void CheckFollowingSection(Section section, std::uint32_t size,
                             std::optional<std::string>& stored) {
    if (size == 0) {
      Found(CheckFinding::Kind::NoSection, section);
      return;
    }
    source_.SeekForward(paddedSize(size));
    const auto trailer = ReadTrailer();
    if (!trailer) {
      valid_ = false;
      return;
    }
    AcceptVersion(*trailer, section, stored);
  }

  void ReadSoundVersion() {
    if (result_.soundSize == 0) {
      return;
    }
    // Unsigned 32-bit: a soundSize below 12 skips almost 4 GiB, so the block cannot be read.
    source_.SeekForward(static_cast<std::uint32_t>(result_.soundSize - kSoundVersionBlockSize));
    std::array<std::uint8_t, kSoundVersionBlockSize> block{};
    if (!ReadExactly(block.data(), block.size())) {
      valid_ = false;  // like a trailer without the magic; the sound version is not stored
      return;
    }
    SoundTransform(block.data(), block.size());
    result_.fileSoundVersion = std::to_string(ReadU16LE(block.data()));
  }

  void Reject() {
    result_.valid = false;
    Found(CheckFinding::Kind::NotCorrectFile);
    Found(CheckFinding::Kind::NoModel);
    for (const Section section : kSections) {
      Found(CheckFinding::Kind::NoVersion, section);
    }
  }

  Source& source_;
  CheckFlavour flavour_;
  ImageCheckResult& result_;
  bool valid_ = true;
};

}  // namespace

ImageValues ImageCheckResult::Values() const {
  return {fileModel.value_or(0), fileMainVersion.value_or(""), fileSubVersion.value_or(""),
          fileGpsVersion.value_or(""), fileSoundVersion.value_or("")};
}

ImageCheckResult CheckImage(const std::string& path, CheckFlavour flavour) {
  ImageCheckResult result;
  ImageFile file;
  if (!file.Open(path, &result.openError)) {
    return result;
  }
  result.opened = true;
  Checker<ImageFile>(file, flavour, result).Run();
  file.Close();
  return result;
}

ImageCheckResult CheckImage(const std::uint8_t* data, std::size_t size, CheckFlavour flavour) {
  ImageCheckResult result;
  result.opened = true;
  MemoryImage image(data, size);
  Checker<MemoryImage>(image, flavour, result).Run();
  return result;
}

}  // namespace orvan
