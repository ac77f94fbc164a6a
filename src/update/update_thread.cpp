// The update thread: model check, the image re-read, the work plan, the four phases in order
// and the end of the run, with the early exits and their texts.
#include "update/update_thread.h"

#include <mutex>

#include "device/version_query.h"
#include "image/image_format.h"
#include "ui/texts.h"
#include "ui/view_events.h"
#include "update/failed_run_text.h"
#include "update/header_reread.h"
#include "update/run_image.h"
#include "update/run_state.h"
#include "update/section_upload.h"
#include "update/sound_upload.h"
#include "update/sound_version_query.h"
#include "update/stopped_run.h"
#include "update/whole_image_check.h"
#include "update/work_plan.h"

namespace orvan {

namespace {

bool IsComparedModel(std::uint8_t code) {
  return code == 1 || code == kAuloModelCode;
}

// The run's result: kept in the report and reported with the words the dialog shows for it.
// Where the run failed is kept for a failed run only.
void Announce(EngineEvents& events, UpdateReport& report, RunResult result, std::string_view text) {
  report.result = result;
  report.message.assign(text);
  if (result != RunResult::Failed) {
    report.failure.reset();
  }
  events.OnRunResult(result, text, report.failure);
}

// Main, Sub, GPS and sound, in this order; a phase that does not end normally skips the rest.
PhaseEnd RunPhases(RunState& run) {
  for (const Section section : kSections) {
    if (run.Of(section).extent == 0) {
      continue;
    }
    if (!run.Of(section).send) {
      run.report.alreadyOnDevice.emplace_back(PartName(section));
      continue;
    }
    run.progressBase = PhaseBase(run, section);
    const PhaseEnd end = UploadSection(run, section);
    if (end != PhaseEnd::Done) {
      return end;
    }
  }

  if (run.soundSize == 0) {
    return PhaseEnd::Done;
  }
  run.soundSize += static_cast<std::uint32_t>(kSoundTrailerSize);
  // "FW Overwrite" is read a second time here: the box stays usable during the run.
  const bool sendSound = run.questions.OverwriteChecked() ||
                         QuerySoundVersion(run.state.port) != run.state.fileSoundVersion;
  if (!sendSound) {
    run.report.alreadyOnDevice.emplace_back(kSoundPartName);
    return PhaseEnd::Done;
  }
  return UploadSound(run);
}

void EndOfRun(RunState& run) {
  ToolState& state = run.state;
  EngineEvents& events = run.events;
  // A phase that failed left the port open (a finished section phase closes it itself).
  run.loadedData.reset();
  state.port.Close();
  run.EndPhases();
  if (run.outcome == RunOutcome::Failure) {
    if (state.port.LastSearch().OnlyPortsInUse()) {
      run.report.portsInUse = state.port.LastSearch().PortsInUse();
    }
    events.OnProgress(0);
    Announce(events, run.report, RunResult::Failed, FailedRunText(state, run.report.portsInUse));
  } else {
    events.OnProgressRange(0, 1);
    events.OnProgress(1);
    Announce(events, run.report, RunResult::Completed, text::kUpdateCompleted);
    QueryDeviceVersions(state, events);
    state.versionsReadByUpdate.store(1);
  }
  events.OnRunFinished();
  run.image.Close();
}

// A run stopped on request: the port closed and the controls back, as at any end, but no
// message (only the command line asks a run to stop; it tells what was sent).
void EndOfStoppedRun(RunState& run) {
  run.loadedData.reset();
  run.state.port.Close();
  NoteWhatWasSent(run);
  run.EndPhases();
  Announce(run.events, run.report, RunResult::Interrupted, "");
  run.events.OnRunFinished();
  run.image.Close();
}

}  // namespace

std::string_view PartName(Section section) {
  return ParamsFor(section).partName;
}

std::string_view PartOf(RunPhase phase) {
  return phase.IsSound() ? kSoundPartName : PartName(*phase.section);
}

void UpdateThreadProc(ToolState& state, View& view, UpdateReport& report) {
  ViewEvents events(view);
  UpdateThreadProc(state, events, events, report);
}

void UpdateThreadProc(ToolState& state, EngineEvents& events, RunQuestions& questions,
                      UpdateReport& report) {
  state.updateRunning.store(1);
  // A detection cycle that began before the flag rose may still be using the port: wait for
  // it. The lock is given back before the flag is lowered, at every exit.
  std::unique_lock portLock(state.portMutex);
  events.OnRunHasPort();
  // The port is closed and reopened between the phases; from the first search that finds the
  // device to the end of the run no other program gets it.
  PortHold hold(state.port);
  // Another program's short hold (another dialog's detection cycle) is waited out.
  state.port.SetInUseWait(state.runPortInUseWaitMs);
  state.port.SetInUseWaitNotice([&events](const PortRefusal& refusal) {
    events.OnPortWait(refusal.name, refusal.error.heldBy);
  });
  const auto release = [&] {
    state.port.SetInUseWaitNotice(nullptr);
    state.port.SetInUseWait(0);
    hold.End();
    portLock.unlock();
    state.updateRunning.store(0);
  };

  const std::uint8_t deviceModel = state.deviceModel.load();
  if (IsComparedModel(deviceModel) && IsComparedModel(state.fileModel) &&
      deviceModel != state.fileModel) {
    Announce(events, report, RunResult::ModelMismatch, text::kNotCorrectModel);
    events.OnRunFinished();
    release();
    return;
  }

  RunState run(state, events, questions, report);
  if (!OpenRunImage(state, run.image)) {
    events.OnRunFinished();
    Announce(events, report, RunResult::FileOpenFailed, text::kFileOpenFailed);
    release();
    return;
  }

  PhaseEnd end = RereadImageHeader(run);
  if (end == PhaseEnd::Done) {
    PlanWork(run, questions.OverwriteChecked());
    // Nothing goes to the device unless the file can be sent whole.
    end = CheckTrailersBeforeSending(run);
  }
  if (end == PhaseEnd::Done) {
    end = RunPhases(run);
  }
  if (end == PhaseEnd::FileError) {
    // The status line, the bar and the port stay as they are.
    events.OnRunFinished();
    run.image.Close();
    release();
    Announce(events, report, RunResult::FileIncorrect, text::kFileIncorrect);
    return;
  }
  if (EndedByStop(run, end)) {
    EndOfStoppedRun(run);
    release();
    return;
  }
  if (end == PhaseEnd::Abort) {
    run.outcome = RunOutcome::Failure;
  }
  EndOfRun(run);
  release();
}

}  // namespace orvan
