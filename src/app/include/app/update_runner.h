// The "Start FW Update" click: OnStartFwUpdate (user-interface thread) reports the run starting
// (the dialog disables its controls) and starts the update thread (update_thread.h), and the owner
// can wait for the run's end.
//
// Threading: one run at a time. A Start while the previous run still holds updateRunning
// does nothing.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/tool_state.h"
#include "app/update_thread.h"
#include "app/view.h"
#include "app/view_events.h"
#include "protocol/engine_events.h"

namespace orvan {

class UpdateRunner {
 public:
  UpdateRunner(ToolState& state, EngineEvents& events, RunQuestions& questions);
  UpdateRunner(ToolState& state, View& view);  // shown as the dialog shows it
  ~UpdateRunner();                             // waits for a run that is still going
  UpdateRunner(const UpdateRunner&) = delete;
  UpdateRunner& operator=(const UpdateRunner&) = delete;

  // The "Start FW Update" click. False when a run is still under way (nothing done).
  bool OnStartFwUpdate();
  // Waits for the current run (if any) to end and returns its report.
  std::optional<UpdateReport> Wait();
  bool Busy() const;

 private:
  void ThreadMain();

  ToolState& state_;
  std::unique_ptr<ViewEvents> ownEvents_;  // the view's adapter, when built with a view
  EngineEvents& events_;
  RunQuestions& questions_;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  bool running_ = false;  // from the Start click until the thread's last act
  std::thread thread_;
  std::optional<UpdateReport> lastReport_;
};

}  // namespace orvan
