// The update run's own reading of the image: the 27-byte test, the header with its own
// offsets (sizes replaced by their sectionExtent, gpsSize taken as 32 bits, the sound header
// at offset 12), the Main trailer check from where the header reads ended, and the move to
// the first section's data. Keeps the header values in the run's state.
#pragma once

#include <string_view>

#include "protocol/section_table.h"
#include "update/run_state.h"

namespace orvan {

inline constexpr std::uint64_t kMinimumImageLength = 27;
// A trailer check reads the trailer's last 7 bytes: its magic and its tag.
inline constexpr std::size_t kTrailerCheckBytes = 7;

// The image is open. Done: the file stands at sectionBase. FileError: "File incorrect!".
// Abort: the file could not be read (a read error, not the end of the file).
PhaseEnd RereadImageHeader(RunState& run);

// Reads a 4-byte magic and then 3 bytes into run.tagRead at the current position:
// Done when all 7 bytes came and the magic is "QZDH", FileError when not (the report's
// fileFault then says what was wrong with `trailer`, "the Sub trailer" say), Abort on a read
// error. Shared by the Main, Sub, GPS and sound trailer checks.
PhaseEnd CheckTrailerAtPosition(RunState& run, std::string_view trailer);

// "the Main trailer", "the Sub trailer", "the GPS trailer"; and the sound data's.
std::string_view TrailerName(Section section);
inline constexpr std::string_view kSoundTrailerName = kSoundParams.trailerName;

}  // namespace orvan
