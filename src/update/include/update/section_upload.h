// One section phase of the update run: Main, Sub or GPS. Checks the trailer (Sub, GPS),
// loads the data (Sub, GPS), finds the device, opens the exchange with "SYN", names the
// section, waits for "RDY", agrees the block count, sends the 512-byte blocks (each after
// its block number, each followed by its XOR) and ends with "END".
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "image/image_format.h"
#include "serial/protocol.h"
#include "ui/texts.h"
#include "update/run_state.h"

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

// What tells the three section phases apart.
struct SectionParams {
  Section section;
  std::string_view statusText;   // shown in the status line while the phase runs
  std::string_view command;      // names the section to the device
  std::string_view acceptReply;  // the device's word that accepts the command
  bool streamedFromFile;         // Main: read block by block; Sub, GPS: loaded whole
  bool blanksBeforeReady;        // Main, GPS: the reply is blanked before "RDY" is read
  bool readySlack;               // Sub: one stray byte may come before "RDY"
  std::uint32_t stepDivisor;     // progress step = span / this
  std::span<const ProgressMark> marks;
};

inline constexpr SectionParams kMainSection{
    .section = Section::Main,
    .statusText = text::kStatusMain,
    .command = wire::kMainUpload,
    .acceptReply = wire::kMainAccepted,
    .streamedFromFile = true,
    .blanksBeforeReady = true,
    .readySlack = false,
    .stepDivisor = 8,
    .marks = kMainMarks,
};
inline constexpr SectionParams kSubSection{
    .section = Section::Sub,
    .statusText = text::kStatusSub,
    .command = wire::kSubUpload,
    .acceptReply = wire::kSubAccepted,
    .streamedFromFile = false,
    .blanksBeforeReady = false,
    .readySlack = true,
    .stepDivisor = 5,
    .marks = kSubAndGpsMarks,
};
inline constexpr SectionParams kGpsSection{
    .section = Section::Gps,
    .statusText = text::kStatusGps,
    .command = wire::kGpsUpload,
    .acceptReply = wire::kGpsAccepted,
    .streamedFromFile = false,
    .blanksBeforeReady = true,
    .readySlack = false,
    .stepDivisor = 5,
    .marks = kSubAndGpsMarks,
};

const SectionParams& ParamsFor(Section section);

// Runs the phase, beginning at run.progressBase. Done also when "END" was not acknowledged
// (outcome is then 0 and later phases still run).
PhaseEnd UploadSection(RunState& run, Section section);

}  // namespace orvan
