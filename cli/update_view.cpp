/*
 * Passes the core's status text and bar movements to the display, one call at a time under the
 * mutex.
 */
#include "update_view.h"

#include "ui/controls.h"

namespace orvan::cli {

void UpdateView::SetControlText(int control, std::string_view text) {
  if (control != ctl::kStatusLine || display_ == nullptr) {
    return;
  }
  std::lock_guard lock(mutex_);
  display_->Phase(text);
}

// display_ is set in the constructor and not changed after, so the null test can come before the
// lock.
void UpdateView::SetProgressRange(std::int32_t low, std::int32_t high) {
  if (display_ == nullptr) {
    return;
  }
  std::lock_guard lock(mutex_);
  display_->Range(low, high);
}

void UpdateView::SetProgressPos(std::int32_t position) {
  if (display_ == nullptr) {
    return;
  }
  std::lock_guard lock(mutex_);
  display_->Position(position);
}

void UpdateView::FinishProgress() {
  if (display_ == nullptr) {
    return;
  }
  std::lock_guard lock(mutex_);
  display_->Finish();
}

}  // namespace orvan::cli
