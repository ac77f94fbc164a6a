// The run from its start to its end: model check, the image re-read, the work plan, the four
// phases in order and the end of the run, with the early exits and their texts.
#include "update/run_update.h"

#include "device/version_query.h"
#include "protocol/texts.h"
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
      run.report.alreadyOnDevice.Add(PartOf(section));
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
  const bool sendSound =
      run.OverwriteChecked() || QuerySoundVersion(run.port) != run.inputs.file.sound;
  if (!sendSound) {
    run.report.alreadyOnDevice.Add(Part::Sound);
    return PhaseEnd::Done;
  }
  return UploadSound(run);
}

void EndOfRun(RunState& run) {
  EngineEvents& events = run.events;
  // A phase that failed left the port open (a finished section phase closes it itself).
  run.loadedData.reset();
  run.port.Close();
  run.EndPhases();
  if (run.outcome == RunOutcome::Failure) {
    if (run.port.LastSearch().OnlyPortsInUse()) {
      run.report.portsInUse = run.port.LastSearch().PortsInUse();
    }
    events.OnProgress(0);
    Announce(events, run.report, RunResult::Failed,
             FailedRunText(run.inputs.portInUseWaitMs, run.report.portsInUse));
  } else {
    events.OnProgressRange(0, 1);
    events.OnProgress(1);
    Announce(events, run.report, RunResult::Completed, text::kUpdateCompleted);
    DeviceVersions ownVersions;
    DeviceVersions& versions =
        run.inputs.closingVersions != nullptr ? *run.inputs.closingVersions : ownVersions;
    QueryDeviceVersions(run.port, versions, events);
    run.report.after = versions.Info(run.port.LastPort());
  }
  events.OnRunFinished();
  run.image.Close();
}

// A run stopped on request: the port closed and the controls back, as at any end, but no
// message (only the command line asks a run to stop; it tells what was sent).
void EndOfStoppedRun(RunState& run) {
  run.loadedData.reset();
  run.port.Close();
  NoteWhatWasSent(run);
  run.EndPhases();
  Announce(run.events, run.report, RunResult::Interrupted, "");
  run.events.OnRunFinished();
  run.image.Close();
}

}  // namespace

UpdateReport RunUpdate(const RunInputs& inputs, CSerialPort& port, EngineEvents& events,
                       const StopRequest& stop) {
  UpdateReport report;
  events.OnRunHasPort();
  // The port is closed and reopened between the phases; from the first search that finds the
  // device to the end of the run no other program gets it.
  PortHold hold(port);
  // Another program's short hold (another dialog's detection cycle) is waited out.
  port.SetInUseWait(inputs.portInUseWaitMs);
  port.SetInUseWaitNotice([&events](const PortRefusal& refusal) {
    events.OnPortWait(refusal.name, refusal.error.heldBy);
  });
  const auto release = [&] {
    port.SetInUseWaitNotice(nullptr);
    port.SetInUseWait(0);
    hold.End();
    if (inputs.portReleased) {
      inputs.portReleased();
    }
  };

  const std::uint8_t deviceModel = inputs.device.model;
  if (IsComparedModel(deviceModel) && IsComparedModel(inputs.file.model) &&
      deviceModel != inputs.file.model) {
    Announce(events, report, RunResult::ModelMismatch, text::kNotCorrectModel);
    events.OnRunFinished();
    release();
    return report;
  }

  RunState run(inputs, port, events, stop, report);
  ImageBytes bytes;
  if (!OpenRunImage(inputs.imageBytes, inputs.imagePath, run.image, &bytes)) {
    events.OnRunFinished();
    Announce(events, report, RunResult::FileOpenFailed, text::kFileOpenFailed);
    release();
    return report;
  }
  // A caller that vouches for images (the dialogs' trusted key) looks at the very bytes read.
  if (inputs.bytesRefusal) {
    if (const auto refusal = inputs.bytesRefusal(bytes->data(), bytes->size())) {
      run.image.Close();
      events.OnRunFinished();
      Announce(events, report, RunResult::SignatureInvalid, *refusal);
      release();
      return report;
    }
  }

  PhaseEnd end = RereadImageHeader(run);
  if (end == PhaseEnd::Done) {
    PlanWork(run, run.OverwriteChecked());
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
    return report;
  }
  if (EndedByStop(run, end)) {
    EndOfStoppedRun(run);
    release();
    return report;
  }
  if (end == PhaseEnd::Abort) {
    run.outcome = RunOutcome::Failure;
  }
  EndOfRun(run);
  release();
  return report;
}

}  // namespace orvan
