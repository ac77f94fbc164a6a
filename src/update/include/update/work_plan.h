// The work plan of an update run: which of Main, Sub and GPS are sent (by version text,
// unless "FW Overwrite" is checked), their block counts and handshake spans, and the
// progress range of the section phases.
#pragma once

#include "update/run_state.h"

namespace orvan {

// Fills the send flags, blocks, spans and progressTotal of run from the tool state's sizes
// and version texts, then sets the progress range and its first position.
void PlanWork(RunState& run, bool overwrite);

// Progress positions where the Sub and GPS phases begin.
std::uint32_t SubPhaseBase(const RunState& run);
std::uint32_t GpsPhaseBase(const RunState& run);

}  // namespace orvan
