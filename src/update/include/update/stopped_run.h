// A run asked to stop (a stop request): whether it ended because of the request, and
// what it had sent by then, for its report.
#pragma once

#include "update/run_state.h"

namespace orvan {

// The run ends as interrupted: a stop was requested and the run did not get to its normal end
// (a phase gave up, or an "END" went unacknowledged, as when the stop cut its wait short). A
// run that finished every phase before the stop is not interrupted.
bool EndedByStop(const RunState& run, PhaseEnd end);

// Fills the report's stoppedIn and notSent; called before the status line is cleared.
void NoteWhatWasSent(RunState& run);

}  // namespace orvan
