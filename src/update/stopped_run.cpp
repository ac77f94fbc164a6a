#include "update/stopped_run.h"

#include <algorithm>
#include <string>
#include <vector>

namespace orvan {

namespace {

bool Holds(const std::vector<std::string>& parts, std::string_view part) {
  return std::find(parts.begin(), parts.end(), part) != parts.end();
}

}  // namespace

bool EndedByStop(const RunState& run, PhaseEnd end) {
  return run.Stopping() && (end == PhaseEnd::Abort || run.outcome == RunOutcome::Failure);
}

void NoteWhatWasSent(RunState& run) {
  UpdateReport& report = run.report;
  report.stoppedIn = run.lastPhase ? std::string(PartOf(*run.lastPhase)) : "";
  report.notSent.clear();
  for (const Section section : kSections) {
    const std::string_view part = PartName(section);
    if (run.Of(section).extent != 0 && run.Of(section).send && !Holds(report.sent, part)) {
      report.notSent.emplace_back(part);
    }
  }
  // Whether the device runs the image's sound data already is asked only just before the
  // sound phase: until then they count as to be sent.
  if (run.soundSize != 0 && !Holds(report.sent, kSoundPartName) &&
      !Holds(report.alreadyOnDevice, kSoundPartName)) {
    report.notSent.emplace_back(kSoundPartName);
  }
}

}  // namespace orvan
