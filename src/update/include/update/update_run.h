// The update run: what "Start FW Update" does. OnStartFwUpdate (user-interface thread)
// disables the controls and starts the update thread; the thread checks the model and the
// image, plans the work and the progress bar, runs the Main, Sub, GPS and sound phases and
// ends with "Update completed!" (and a fresh version query) or the failure text.
//
// Threading: one run at a time. A Start while the previous run still holds updateRunning
// does nothing. The run raises updateRunning, then takes state.portMutex, so it never uses
// the port while a detection cycle that began earlier is still using it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/tool_state.h"
#include "ui/view.h"

namespace orvan {

struct UpdateReport {
  enum class Result {
    Completed,       // "Update completed!"
    Failed,          // the failure text
    FileIncorrect,   // "File incorrect!"
    FileOpenFailed,  // "File open failed!"
    ModelMismatch,   // "Not correct model! Update failed."
  };
  Result result = Result::Failed;
  std::string message;              // the text shown
  std::vector<std::string> phases;  // status texts shown, in order, without the final ""
};

class UpdateRunner {
 public:
  UpdateRunner(ToolState& state, View& view);
  ~UpdateRunner();  // waits for a run that is still going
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
  View& view_;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  bool running_ = false;  // from the Start click until the thread's last act
  std::thread thread_;
  std::optional<UpdateReport> lastReport_;
};

// The update thread's work, from raising updateRunning to lowering it. The runner calls it on
// its own thread; tests may call it directly.
void UpdateThreadProc(ToolState& state, View& view, UpdateReport& report);

}  // namespace orvan
