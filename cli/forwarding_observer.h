// A device's observer that passes the engine's events on to the progress output it was given
// (the text bar or the JSON lines); what a command says when the device is found and when its
// update has ended is its own (a subclass).
#pragma once

#include "worker/device_update.h"

namespace orvan::cli {

class ForwardingObserver : public DeviceObserver {
 public:
  explicit ForwardingObserver(EngineEvents& progress) : progress_(progress) {}

  void OnDeviceAbsent() override { progress_.OnDeviceAbsent(); }
  void OnDevicePresent() override { progress_.OnDevicePresent(); }
  void OnVersionQueryStarting() override { progress_.OnVersionQueryStarting(); }
  void OnVersionRead(const VersionReading& reading) override { progress_.OnVersionRead(reading); }
  void OnVersionQueryEnded(VersionQueryResult result) override {
    progress_.OnVersionQueryEnded(result);
  }
  void OnRunStarting() override { progress_.OnRunStarting(); }
  void OnProgressRange(std::int32_t low, std::int32_t high) override {
    progress_.OnProgressRange(low, high);
  }
  void OnProgress(std::int32_t position) override { progress_.OnProgress(position); }
  void OnPhaseStarted(RunPhase phase) override { progress_.OnPhaseStarted(phase); }
  void OnPhasesOver() override { progress_.OnPhasesOver(); }
  void OnPortWait(std::string_view port, std::string_view heldBy) override {
    progress_.OnPortWait(port, heldBy);
  }
  void OnRunResult(RunResult result, std::string_view message,
                   const std::optional<RunFailure>& failure) override {
    progress_.OnRunResult(result, message, failure);
  }
  void OnRunFinished() override { progress_.OnRunFinished(); }

 private:
  EngineEvents& progress_;
};

}  // namespace orvan::cli
