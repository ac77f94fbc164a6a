/*
 * Maps a phase to its status text, testing for sound first because only the other phases have
 * their section dereferenced.
 */
#include "ui/engine_events.h"

#include "ui/texts.h"

namespace orvan {

std::string_view PhaseStatusText(RunPhase phase) {
  if (phase.IsSound()) {
    return text::kStatusSound;
  }
  switch (*phase.section) {
    case Section::Main:
      return text::kStatusMain;
    case Section::Sub:
      return text::kStatusSub;
    case Section::Gps:
      return text::kStatusGps;
  }
  return "";
}

}  // namespace orvan
