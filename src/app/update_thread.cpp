#include "app/update_thread.h"

#include <mutex>

#include "app/view_events.h"
#include "update/run_update.h"

namespace orvan {

namespace {

// The run's events, passed on; the end of the closing version query also marks the versions as
// read by the update, so that the detection does not ask the device again while it stays.
class DialogRunEvents : public EngineEvents {
 public:
  DialogRunEvents(ToolState& state, EngineEvents& events) : state_(state), events_(events) {}

  void OnDeviceAbsent() override { events_.OnDeviceAbsent(); }
  void OnDevicePresent() override { events_.OnDevicePresent(); }
  void OnVersionQueryStarting() override { events_.OnVersionQueryStarting(); }
  void OnVersionRead(const VersionReading& reading) override { events_.OnVersionRead(reading); }
  void OnVersionQueryEnded(VersionQueryResult result) override {
    events_.OnVersionQueryEnded(result);
    state_.versionsReadByUpdate.store(1);
  }
  void OnRunStarting() override { events_.OnRunStarting(); }
  void OnRunHasPort() override { events_.OnRunHasPort(); }
  void OnProgressRange(std::int32_t low, std::int32_t high) override {
    events_.OnProgressRange(low, high);
  }
  void OnProgress(std::int32_t position) override { events_.OnProgress(position); }
  void OnPhaseStarted(RunPhase phase) override { events_.OnPhaseStarted(phase); }
  void OnPhasesOver() override { events_.OnPhasesOver(); }
  void OnPortWait(std::string_view port, std::string_view heldBy) override {
    events_.OnPortWait(port, heldBy);
  }
  void OnRunResult(RunResult result, std::string_view message,
                   const std::optional<RunFailure>& failure) override {
    events_.OnRunResult(result, message, failure);
  }
  void OnRunFinished() override { events_.OnRunFinished(); }

 private:
  ToolState& state_;
  EngineEvents& events_;
};

// The run's inputs as the tool state holds them now (the detection has handed the port over,
// so nothing changes them until the run's own closing query).
RunInputs InputsOf(ToolState& state, RunQuestions& questions) {
  RunInputs inputs;
  inputs.imageBytes = state.imageBytes;
  inputs.imagePath = state.filePath;
  inputs.file = {state.fileModel, state.fileMainVersion, state.fileSubVersion, state.fileGpsVersion,
                 state.fileSoundVersion};
  inputs.device.model = state.deviceModel.load();
  inputs.device.main = state.deviceMainVersion.Get();
  inputs.device.sub = state.deviceSubVersion.Get();
  inputs.device.gps = state.deviceGpsVersion.Get();
  inputs.questions = &questions;
  // With the dialogs' trusted key, the bytes the run reads are the ones whose signature counts.
  if (state.trust.configured) {
    inputs.bytesRefusal = [&state](const std::uint8_t* data, std::size_t size) {
      return TrustRefusal(state.trust, data, size, state.filePath);
    };
  }
  inputs.portInUseWaitMs = state.runPortInUseWaitMs;
  inputs.closingVersions = &state;
  return inputs;
}

}  // namespace

void UpdateThreadProc(ToolState& state, View& view, UpdateReport& report) {
  ViewEvents events(view);
  UpdateThreadProc(state, events, events, report);
}

void UpdateThreadProc(ToolState& state, EngineEvents& events, RunQuestions& questions,
                      UpdateReport& report) {
  state.updateRunning.store(1);
  // A detection cycle that began before the flag rose may still be using the port: wait for
  // it. The lock is given back before the flag is lowered, as soon as the run lets go of the
  // port.
  std::unique_lock portLock(state.portMutex);
  RunInputs inputs = InputsOf(state, questions);
  inputs.portReleased = [&] {
    portLock.unlock();
    state.updateRunning.store(0);
  };
  DialogRunEvents runEvents(state, events);
  report = RunUpdate(inputs, state.port, runEvents, state.stop);
}

}  // namespace orvan
