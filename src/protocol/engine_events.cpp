/*
 * Takes a phase's status text from the section table or the sound row.
 */
#include "protocol/engine_events.h"

#include "protocol/section_table.h"

namespace orvan {

std::string_view PhaseStatusText(RunPhase phase) {
  // Sound is tested first, since its empty section must not be dereferenced.
  return phase.IsSound() ? kSoundParams.statusText : ParamsFor(*phase.section).statusText;
}

}  // namespace orvan
