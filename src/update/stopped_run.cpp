#include "update/stopped_run.h"

namespace orvan {

bool EndedByStop(const RunState& run, PhaseEnd end) {
  return run.Stopping() && (end == PhaseEnd::Abort || run.outcome == RunOutcome::Failure);
}

void NoteWhatWasSent(RunState& run) {
  UpdateReport& report = run.report;
  report.stoppedIn.reset();
  if (run.lastPhase) {
    report.stoppedIn = PartOf(*run.lastPhase);
  }
  report.notSent.Clear();
  for (const Section section : kSections) {
    if (run.Of(section).extent != 0 && run.Of(section).send && !report.sent.Has(PartOf(section))) {
      report.notSent.Add(PartOf(section));
    }
  }
  // Whether the device runs the image's sound data already is asked only just before the
  // sound phase: until then they count as to be sent.
  if (run.soundSize != 0 && !report.sent.Has(Part::Sound) &&
      !report.alreadyOnDevice.Has(Part::Sound)) {
    report.notSent.Add(Part::Sound);
  }
}

}  // namespace orvan
