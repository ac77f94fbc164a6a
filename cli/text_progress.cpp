/*
 * Forwards the run's events to the progress display, one call at a time under a shared mutex. With
 * no display, each call returns without effect. FinishProgress comes last, after the run's events.
 */
#include "text_progress.h"

namespace orvan::cli {

void TextProgress::OnProgressRange(std::int32_t low, std::int32_t high) {
  // The pointer is set only in the constructor, so it can be tested before the lock is taken.
  if (display_ == nullptr) {
    return;
  }
  std::lock_guard lock(mutex_);
  display_->Range(low, high);
}

void TextProgress::OnProgress(std::int32_t position) {
  if (display_ == nullptr) {
    return;
  }
  std::lock_guard lock(mutex_);
  display_->Position(position);
}

void TextProgress::OnPhaseStarted(RunPhase phase) {
  if (display_ == nullptr) {
    return;
  }
  std::lock_guard lock(mutex_);
  display_->Phase(PhaseStatusText(phase), phase.IsSound());
}

void TextProgress::OnPhasesOver() {
  if (display_ == nullptr) {
    return;
  }
  std::lock_guard lock(mutex_);
  display_->PhasesOver();
}

void TextProgress::OnPortWait(std::string_view port, std::string_view heldBy) {
  if (display_ == nullptr) {
    return;
  }
  std::lock_guard lock(mutex_);
  display_->Note(PortWaitText(port, heldBy));
}

void TextProgress::FinishProgress() {
  if (display_ == nullptr) {
    return;
  }
  std::lock_guard lock(mutex_);
  display_->Finish();
}

}  // namespace orvan::cli
