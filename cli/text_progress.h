// The run's events as `orvan-fwupdate update` shows them as text: the phases and the progress
// bar go to the progress display; the rest (the labels, the enabling, the final message, which
// the command prints itself) is not shown.
//
// Threading: called by the detection and update threads, one after the other; a mutex keeps
// the display consistent all the same.
#pragma once

#include <mutex>

#include "protocol/engine_events.h"
#include "update_progress.h"

namespace orvan::cli {

class TextProgress : public EngineEvents {
 public:
  explicit TextProgress(ProgressDisplay* display) : display_(display) {}  // nullptr: not shown

  void OnRunStarting() override { OnProgress(0); }
  void OnProgressRange(std::int32_t low, std::int32_t high) override;
  void OnProgress(std::int32_t position) override;
  void OnPhaseStarted(RunPhase phase) override;
  void OnPhasesOver() override;
  void OnPortWait(std::string_view port, std::string_view heldBy) override;

  void FinishProgress();  // ends the progress line once the run is over

 private:
  std::mutex mutex_;
  ProgressDisplay* display_;
};

}  // namespace orvan::cli
