// One section phase of the update run: Main, Sub or GPS. Checks the trailer (Sub, GPS),
// loads the data (Sub, GPS), finds the device, opens the exchange with "SYN", names the
// section, waits for "RDY", agrees the block count, sends the 512-byte blocks (each after
// its block number, each followed by its XOR) and ends with "END".
#pragma once

#include <cstdint>
#include <string_view>

#include "image/image_format.h"
#include "ui/texts.h"
#include "update/run_state.h"

namespace orvan {

// What tells the three section phases apart.
struct SectionParams {
  Section section;
  std::string_view statusText;   // shown in the status line while the phase runs
  std::string_view tag;          // the sectionTag its trailer must carry
  std::string_view command;      // names the section to the device
  std::string_view acceptReply;  // the device's word that accepts the command
  bool streamedFromFile;         // Main: read block by block; Sub, GPS: loaded whole
  bool readySlack;               // Sub: one stray byte may come before "RDY"
  std::uint32_t stepDivisor;     // progress step s = span div this
};

inline constexpr SectionParams kMainSection{
    Section::Main, text::kStatusMain, "MAI", "KSU", "4ND", true, false, 8};
inline constexpr SectionParams kSubSection{
    Section::Sub, text::kStatusSub, "RDM", "KRU", "RDN", false, true, 5};
inline constexpr SectionParams kGpsSection{
    Section::Gps, text::kStatusGps, "GPS", "USG", "NDG", false, false, 5};

const SectionParams& ParamsFor(Section section);

// Runs the phase. Sub and GPS begin at run.progressBase. Done also when "END" was not
// acknowledged (outcome is then 0 and later phases still run).
PhaseEnd UploadSection(RunState& run, Section section);

}  // namespace orvan
