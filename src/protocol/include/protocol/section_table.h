// One row for each part of the image that an update sends: everything that tells the Main, Sub
// and GPS sections and the sound data apart, from the tag of their trailer to the marks of their
// phase's progress bar. The accessors (SectionTag, TrailerName, PartName, ParamsFor) read it.
// Facts that a lower layer owns (the tags, the protocol's words, the status texts) are named
// here, not spelled again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_format.h"
#include "protocol/parts.h"
#include "protocol/texts.h"
#include "serial/protocol.h"

namespace orvan {

// The points of a section phase's exchange at which it moves the progress bar.
enum class Mark { Found, Opened, SynSent, SynEchoed, Accepted, CountSent };

// At `mark`, the bar goes to the phase's base plus `steps` times its step (span / stepDivisor).
struct ProgressMark {
  Mark mark;
  std::uint32_t steps;
};

inline constexpr ProgressMark kMainMarks[] = {
    {Mark::Found, 2},    {Mark::SynSent, 3},  {Mark::SynEchoed, 4},
    {Mark::Accepted, 5}, {Mark::Accepted, 6}, {Mark::CountSent, 7},
};
inline constexpr ProgressMark kSubAndGpsMarks[] = {
    {Mark::Opened, 0},   {Mark::SynSent, 1},   {Mark::SynEchoed, 2},
    {Mark::Accepted, 3}, {Mark::CountSent, 4},
};

// A section: Main, Sub or GPS.
struct SectionParams {
  Section section;
  std::string_view tag;          // its trailer's tag
  std::string_view trailerName;  // its trailer in a file fault: "the Main trailer"
  std::string_view partName;     // the part as reports name it (JSON): "main"
  std::string_view displayName;  // the part in a sentence: "Main"
  std::string_view statusText;   // shown in the status line while the phase runs
  std::string_view command;      // names the section to the device
  std::string_view acceptReply;  // the device's word that accepts the command
  std::size_t blockSize;         // the upload's blocks
  bool streamedFromFile;         // Main: read block by block; Sub, GPS: loaded whole
  bool blanksBeforeReady;        // Main, GPS: the reply is blanked before "RDY" is read
  bool readySlack;               // Sub: one stray byte may come before "RDY"
  std::uint32_t stepDivisor;     // progress step = span / this
  std::span<const ProgressMark> marks;
};

// Indexed by Section.
inline constexpr SectionParams kSectionTable[kSectionCount] = {
    {
        .section = Section::Main,
        .tag = SectionTag(Section::Main),
        .trailerName = "the Main trailer",
        .partName = "main",
        .displayName = "Main",
        .statusText = text::kStatusMain,
        .command = wire::kMainUpload,
        .acceptReply = wire::kMainAccepted,
        .blockSize = wire::kSectionBlockSize,
        .streamedFromFile = true,
        .blanksBeforeReady = true,
        .readySlack = false,
        .stepDivisor = 8,
        .marks = kMainMarks,
    },
    {
        .section = Section::Sub,
        .tag = SectionTag(Section::Sub),
        .trailerName = "the Sub trailer",
        .partName = "sub",
        .displayName = "Sub",
        .statusText = text::kStatusSub,
        .command = wire::kSubUpload,
        .acceptReply = wire::kSubAccepted,
        .blockSize = wire::kSectionBlockSize,
        .streamedFromFile = false,
        .blanksBeforeReady = false,
        .readySlack = true,
        .stepDivisor = 5,
        .marks = kSubAndGpsMarks,
    },
    {
        .section = Section::Gps,
        .tag = SectionTag(Section::Gps),
        .trailerName = "the GPS trailer",
        .partName = "gps",
        .displayName = "GPS",
        .statusText = text::kStatusGps,
        .command = wire::kGpsUpload,
        .acceptReply = wire::kGpsAccepted,
        .blockSize = wire::kSectionBlockSize,
        .streamedFromFile = false,
        .blanksBeforeReady = true,
        .readySlack = false,
        .stepDivisor = 5,
        .marks = kSubAndGpsMarks,
    },
};

constexpr const SectionParams& ParamsFor(Section section) {
  return kSectionTable[static_cast<std::size_t>(section)];
}

// A section's padded data must split into whole blocks of its upload.
static_assert([] {
  for (const Section section : kSections) {
    const SectionParams& params = ParamsFor(section);
    if (params.section != section || params.blockSize != kSectionPaddingUnit) {
      return false;
    }
  }
  return true;
}());

// The sound data: the same facts, where it has them.
struct SoundParams {
  std::string_view tag;
  std::string_view trailerName;
  std::string_view partName;
  std::string_view displayName;
  std::string_view statusText;
  std::string_view command;
  std::size_t blockSize;
};

inline constexpr SoundParams kSoundParams{
    .tag = kSoundTag,
    .trailerName = "the sound trailer",
    .partName = "sound",
    .displayName = "sound data",
    .statusText = text::kStatusSound,
    .command = wire::kSoundUpload,
    .blockSize = wire::kSoundBlockSize,
};

// A part's name in reports (JSON: "main", "sub", "gps", "sound") and in a sentence ("Main",
// "Sub", "GPS", "sound data").
constexpr std::string_view PartName(Part part) {
  return part == Part::Sound ? kSoundParams.partName
                             : kSectionTable[static_cast<std::size_t>(part)].partName;
}
constexpr std::string_view PartDisplayName(Part part) {
  return part == Part::Sound ? kSoundParams.displayName
                             : kSectionTable[static_cast<std::size_t>(part)].displayName;
}
// The names of a set's parts, in the order a run sends them.
inline std::vector<std::string> PartNames(const PartSet& parts) {
  std::vector<std::string> names;
  for (const Part part : parts.List()) {
    names.emplace_back(PartName(part));
  }
  return names;
}

static_assert(PartOf(Section::Gps) == Part::Gps && PartName(Part::Sub) == "sub" &&
              PartName(Part::Sound) == "sound");

}  // namespace orvan
