// Where a run gives up, kept in its report: the phase that began last, the step, the block
// and what the device did, told from the bytes it sent since the step began (RunState::MarkStep).
#pragma once

#include <cstdint>
#include <optional>

#include "serial/link.h"
#include "update/run_state.h"

namespace orvan {

// The run gives up at `step` after the device's answer (or silence) since the step began.
// Returns Abort, for the phase to hand back.
PhaseEnd GiveUp(RunState& run, FailedStep step, std::optional<std::uint32_t> block = {});
// The run gives up for a reason of its own at `step` (a tag, a read of the image).
PhaseEnd GiveUpOwn(RunState& run, FailedStep step);
// The opening failed after reaching `reached` (nothing: the device was not found).
PhaseEnd GiveUpOpening(RunState& run, std::optional<OpeningStep> reached);

}  // namespace orvan
