// The one adapter from the engine's events to the dialogs' window operations: it turns every
// event into the View calls that show it (the labels' texts, the status line, the progress
// bar, the message boxes, the enabling of "Open", "Start FW Update" and the Close command),
// and answers the run's question from the "FW Overwrite" box.
//
// Threading: it keeps no state of its own; it calls the view on the thread of the event, as
// the view's contract allows.
#pragma once

#include "app/view.h"
#include "protocol/engine_events.h"

namespace orvan {

class ViewEvents : public EngineEvents, public RunQuestions {
 public:
  explicit ViewEvents(View& view) : view_(view) {}

  void OnDeviceAbsent() override;
  void OnDevicePresent() override;
  void OnVersionQueryStarting() override;
  void OnVersionRead(const VersionReading& reading) override;
  void OnVersionQueryEnded(VersionQueryResult result) override;

  void OnRunStarting() override;
  void OnProgressRange(std::int32_t low, std::int32_t high) override;
  void OnProgress(std::int32_t position) override;
  void OnRunHasPort() override;
  void OnPhaseStarted(RunPhase phase) override;
  void OnPhasesOver() override;
  // Where a run failed is not shown: the dialog shows the failure text alone.
  void OnRunResult(RunResult result, std::string_view message,
                   const std::optional<RunFailure>& failure) override;
  void OnRunFinished() override;

  bool OverwriteChecked() override { return view_.IsOverwriteChecked(); }

 private:
  View& view_;
};

}  // namespace orvan
