/*
 * Turns the engine's events into changes of the view: label texts, progress, message boxes, and
 * whether Start, Open and the close command can be used. It keeps no state of its own beyond the
 * view, so what is shown depends on the order of events. Version queries and runs switch the same
 * buttons, which is why a run turns them off again once it has the port and back on when it
 * finishes.
 */
#include "app/view_events.h"

#include "app/controls.h"
#include "app/tool_state.h"
#include "protocol/texts.h"
#include "protocol/version_text.h"

namespace orvan {

namespace {

int DeviceLabel(Section section) {
  switch (section) {
    case Section::Main:
      return ctl::kDeviceMain;
    case Section::Sub:
      return ctl::kDeviceSub;
    case Section::Gps:
      return ctl::kDeviceGps;
  }
  // Reached only by a value that none of the cases names.
  return ctl::kDeviceMain;
}

}  // namespace

void ViewEvents::OnDeviceAbsent() {
  view_.SetControlText(ctl::kDeviceStatus, text::kDetecting);
  view_.SetControlText(ctl::kDeviceModel, text::kNoModel);
  view_.SetControlText(ctl::kDeviceSub, text::kNoVersion);
  view_.SetControlText(ctl::kDeviceMain, text::kNoVersion);
  view_.SetControlText(ctl::kDeviceGps, text::kNoVersion);
}

void ViewEvents::OnDevicePresent() {
  view_.SetControlText(ctl::kDeviceStatus, text::kDetected);
}

// The buttons stay off until OnVersionQueryEnded gives them back, which it does not do for a
// cancelled query.
void ViewEvents::OnVersionQueryStarting() {
  view_.EnableControl(ctl::kStart, false);
  view_.EnableControl(ctl::kOpen, false);
}

void ViewEvents::OnVersionRead(const VersionReading& reading) {
  const int label = DeviceLabel(reading.section);
  // The marker for a version that was not read is tested before VersionText, so it shows the "no
  // version" text instead of leaving an older version on the label.
  const bool notRead = reading.digits == kVersionNotRead;
  if (notRead) {
    view_.SetControlText(label, text::kNoVersion);
  } else if (auto shown = VersionText(reading.digits)) {
    // A text that has no display form leaves the label as it is.
    view_.SetControlText(label, *shown);
  }
  if (reading.section != Section::Main) {
    return;
  }
  // Only the Main word names the model.
  if (notRead) {
    view_.SetControlText(ctl::kDeviceModel, text::kNoModel);
  } else if (reading.modelCode) {
    // A Main reading that was read but carries no model code changes the version label and leaves
    // the model label as it was.
    view_.SetControlText(ctl::kDeviceModel, *reading.modelCode == kAuloModelCode
                                                ? text::kAuloModel
                                                : text::kUnknownModel);
  }
}

void ViewEvents::OnVersionQueryEnded(VersionQueryResult result) {
  if (result == VersionQueryResult::Cancelled) {
    return;  // the owner is ending: the view is left alone
  }
  view_.EnableControl(ctl::kOpen, true);
  view_.EnableControl(ctl::kStart, true);
  // OnVersionQueryStarting does not turn the close command off, but OnRunStarting and OnRunHasPort
  // do; a query that ends during a run therefore lifts that too.
  view_.EnableCloseCommand(true);
  view_.SetControlText(ctl::kDeviceStatus, result == VersionQueryResult::MainRead
                                               ? text::kDetected
                                               : text::kNotDetected);
}

void ViewEvents::OnRunStarting() {
  view_.EnableControl(ctl::kStart, false);
  view_.EnableControl(ctl::kOpen, false);
  view_.SetProgressPos(0);
  view_.EnableCloseCommand(false);
}

// The buttons stay off for the run, whatever a detection cycle that ended meanwhile did.
void ViewEvents::OnRunHasPort() {
  view_.EnableControl(ctl::kStart, false);
  view_.EnableControl(ctl::kOpen, false);
  view_.EnableCloseCommand(false);
}

void ViewEvents::OnProgressRange(std::int32_t low, std::int32_t high) {
  view_.SetProgressRange(low, high);
}

void ViewEvents::OnProgress(std::int32_t position) {
  view_.SetProgressPos(position);
}

void ViewEvents::OnPhaseStarted(RunPhase phase) {
  view_.SetControlText(ctl::kStatusLine, PhaseStatusText(phase));
}

void ViewEvents::OnPhasesOver() {
  view_.SetControlText(ctl::kStatusLine, "");
}

// The box shows the message as given; the failure's details are not used here. Only a failed run
// gets the error icon.
void ViewEvents::OnRunResult(RunResult result, std::string_view message,
                             const std::optional<RunFailure>& /*failure*/) {
  switch (result) {
    case RunResult::Failed:
      view_.ShowMessage(message, MessageIcon::Error);
      return;
    case RunResult::Completed:
    case RunResult::FileIncorrect:
    case RunResult::FileOpenFailed:
    case RunResult::ModelMismatch:
    case RunResult::SignatureInvalid:
      view_.ShowMessage(message, MessageIcon::None);
      return;
    case RunResult::NotDetected:
    case RunResult::PortInUse:
    case RunResult::Interrupted:
      return;  // no box: the dialogs never end a run so
  }
}

// Does not rely on a version query having ended before it: a cancelled one leaves the controls as
// they were, so they are enabled here in any case.
void ViewEvents::OnRunFinished() {
  view_.EnableControl(ctl::kStart, true);
  view_.EnableControl(ctl::kOpen, true);
  view_.EnableCloseCommand(true);
}

}  // namespace orvan
