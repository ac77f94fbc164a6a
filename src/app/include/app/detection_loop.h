// The dialog's detection loop: every 200 ms, unless an update runs, search for the device; report
// it absent (the dialog shows "Detecting device.." and placeholders), query its versions when it
// arrives, report it present while it stays (the dialog: "Device detected!").
//
// Threading: Start() runs the loop on its own thread. Stop() may be called from any thread
// (the dialog's, when it closes): it cancels the port's waits, wakes the pause and joins;
// the loop never waits for the user-interface thread, so Stop() cannot deadlock with it.
// Each cycle holds state.portMutex for its port work, and keeps the device's port from other
// programs (PortHold) from the search that finds the device to the end of its query.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/tool_state.h"
#include "app/view.h"
#include "device/device_search.h"
#include "protocol/engine_events.h"
#include "protocol/stop_request.h"

namespace orvan {

class DetectionLoop {
 public:
  DetectionLoop(ToolState& state, EngineEvents& events);
  DetectionLoop(ToolState& state, View& view);  // shown as the dialog shows it
  ~DetectionLoop();                             // Stop()
  DetectionLoop(const DetectionLoop&) = delete;
  DetectionLoop& operator=(const DetectionLoop&) = delete;

  void Start();  // once; later calls do nothing
  void Stop();
  bool Running() const;

  // One cycle without the pause; returns the port search's result (none when the cycle was
  // skipped because an update runs). The loop calls it; so do the CLI and the tests.
  std::optional<LinkResult> RunCycle();

  // Called after every cycle on the loop's thread (the CLI uses it to end its wait).
  void SetCycleObserver(std::function<void(std::optional<LinkResult> searchResult)> observer);

 private:
  void ThreadMain();
  // Port work is bracketed so that Stop() cancels the port's waits only while this loop holds
  // the port, and the cancel is withdrawn before the port is handed on.
  bool BeginPortWork();  // false when a stop was requested
  void EndPortWork();
  bool StopRequested() const;

  ToolState& state_;
  std::unique_ptr<EngineEvents> ownEvents_;  // the view's adapter, when built with a view
  EngineEvents& events_;
  std::thread thread_;
  mutable std::mutex mutex_;  // the flags below, and the stop against BeginPortWork
  StopRequest stop_;          // Stop(): ends the pause at once
  bool started_ = false;
  bool inPortWork_ = false;
  bool cancelIssued_ = false;
  std::function<void(std::optional<LinkResult>)> observer_;
};

}  // namespace orvan
