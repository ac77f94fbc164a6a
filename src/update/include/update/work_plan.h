// The work plan of an update run: which of Main, Sub and GPS are sent (by version text,
// unless "FW Overwrite" is checked), their block counts and handshake spans, and the
// progress range of the section phases.
#pragma once

#include "update/run_state.h"

namespace orvan {

// Fills the send flags, blocks, spans and progressTotal of run from the run's extents and the
// tool state's version texts, then sets the progress range and its first position.
void PlanWork(RunState& run, bool overwrite);

// The progress position where a section's phase begins: after the spans and blocks of the
// sections before it.
std::uint32_t PhaseBase(const RunState& run, Section section);

}  // namespace orvan
