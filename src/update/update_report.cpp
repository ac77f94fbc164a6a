/*
 * Names the part behind a section or a run phase; a phase other than sound must carry its section.
 */
#include "update/update_report.h"

namespace orvan {

std::string_view PartName(Section section) {
  return ParamsFor(section).partName;
}

std::string_view PartOf(RunPhase phase) {
  return phase.IsSound() ? kSoundPartName : PartName(*phase.section);
}

}  // namespace orvan
