// The update thread: model check, the image re-read, the work plan, the four phases in order
// and the end of the run, with the early exits and their texts.
#include "update/update_thread.h"

#include <mutex>

#include "device/version_query.h"
#include "image/image_format.h"
#include "ui/controls.h"
#include "ui/texts.h"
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

void RestoreControls(View& view) {
  view.EnableControl(ctl::kStart, true);
  view.EnableControl(ctl::kOpen, true);
  view.EnableCloseCommand(true);
}

void Show(View& view, UpdateReport& report, UpdateReport::Result result, std::string_view text,
          MessageIcon icon = MessageIcon::None) {
  report.result = result;
  report.message.assign(text);
  view.ShowMessage(text, icon);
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
  const bool sendSound = run.view.IsOverwriteChecked() ||
                         QuerySoundVersion(run.state.port) != run.state.fileSoundVersion;
  if (!sendSound) {
    run.report.alreadyOnDevice.emplace_back(kSoundPartName);
    return PhaseEnd::Done;
  }
  return UploadSound(run);
}

void EndOfRun(RunState& run) {
  ToolState& state = run.state;
  View& view = run.view;
  // A phase that failed left the port open (a finished section phase closes it itself).
  run.loadedData.reset();
  state.port.Close();
  run.SetStatusText("");
  if (run.outcome == 0) {
    if (state.port.LastSearch().OnlyPortsInUse()) {
      run.report.portsInUse = state.port.LastSearch().PortsInUse();
    }
    view.SetProgressPos(0);
    Show(view, run.report, UpdateReport::Result::Failed,
         FailedRunText(state, run.report.portsInUse), MessageIcon::Error);
  } else {
    view.SetProgressRange(0, 1);
    view.SetProgressPos(1);
    Show(view, run.report, UpdateReport::Result::Completed, text::kUpdateCompleted);
    QueryDeviceVersions(state, view);
    state.versionsReadByUpdate.store(1);
  }
  RestoreControls(view);
  run.image.Close();
}

// A run stopped on request: the port closed and the controls back, as at any end, but no
// message (only the command line asks a run to stop; it tells what was sent).
void EndOfStoppedRun(RunState& run) {
  run.loadedData.reset();
  run.state.port.Close();
  NoteWhatWasSent(run);
  run.SetStatusText("");
  run.report.result = UpdateReport::Result::Interrupted;
  RestoreControls(run.view);
  run.image.Close();
}

}  // namespace

std::string_view PartName(Section section) {
  return ParamsFor(section).partName;
}

void UpdateThreadProc(ToolState& state, View& view, UpdateReport& report) {
  state.updateRunning.store(1);
  // A detection cycle that began before the flag rose may still be using the port: wait for
  // it. The lock is given back before the flag is lowered, at every exit.
  std::unique_lock portLock(state.portMutex);
  // The port is closed and reopened between the phases; from the first search that finds the
  // device to the end of the run no other program gets it.
  PortHold hold(state.port);
  // Another program's short hold (another dialog's detection cycle) is waited out.
  state.port.SetInUseWait(state.runPortInUseWaitMs);
  const auto release = [&] {
    state.port.SetInUseWait(0);
    hold.End();
    portLock.unlock();
    state.updateRunning.store(0);
  };

  const std::uint8_t deviceModel = state.deviceModel.load();
  if (IsComparedModel(deviceModel) && IsComparedModel(state.fileModel) &&
      deviceModel != state.fileModel) {
    Show(view, report, UpdateReport::Result::ModelMismatch, text::kNotCorrectModel);
    RestoreControls(view);
    release();
    return;
  }

  RunState run(state, view, report);
  if (!OpenRunImage(state, run.image)) {
    RestoreControls(view);
    Show(view, report, UpdateReport::Result::FileOpenFailed, text::kFileOpenFailed);
    release();
    return;
  }

  PhaseEnd end = RereadImageHeader(run);
  if (end == PhaseEnd::Done) {
    PlanWork(run, view.IsOverwriteChecked());
    // Nothing goes to the device unless the file can be sent whole.
    end = CheckTrailersBeforeSending(run);
  }
  if (end == PhaseEnd::Done) {
    end = RunPhases(run);
  }
  if (end == PhaseEnd::FileError) {
    // The status line, the bar and the port stay as they are.
    RestoreControls(view);
    run.image.Close();
    release();
    Show(view, report, UpdateReport::Result::FileIncorrect, text::kFileIncorrect);
    return;
  }
  if (EndedByStop(run, end)) {
    EndOfStoppedRun(run);
    release();
    return;
  }
  if (end == PhaseEnd::Abort) {
    run.outcome = 0;
  }
  EndOfRun(run);
  release();
}

}  // namespace orvan
