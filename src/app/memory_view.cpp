/*
 * Keeps in memory what the View calls set, so a caller can read it back without a window. Threads
 * may write through the View methods while others read through the getters, since one mutex guards
 * every access. Questions are answered from values set or queued beforehand, without waiting for a
 * user.
 */
#include "app/memory_view.h"

namespace orvan {

void MemoryView::SetControlText(int control, std::string_view text) {
  std::lock_guard lock(mutex_);
  texts_[control] = std::string(text);
}

void MemoryView::EnableControl(int control, bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_[control] = enabled;
}

void MemoryView::SetProgressRange(std::int32_t low, std::int32_t high) {
  std::lock_guard lock(mutex_);
  low_ = low;
  high_ = high;
}

void MemoryView::SetProgressPos(std::int32_t position) {
  std::lock_guard lock(mutex_);
  pos_ = position;
}

void MemoryView::EnableCloseCommand(bool enabled) {
  std::lock_guard lock(mutex_);
  closeEnabled_ = enabled;
}

// Returns at once instead of waiting for a dismissal, and drops the icon, so an error reads back
// like plain text.
void MemoryView::ShowMessage(std::string_view text, MessageIcon) {
  std::lock_guard lock(mutex_);
  messages_.emplace_back(text);
}

bool MemoryView::IsOverwriteChecked() {
  std::lock_guard lock(mutex_);
  return overwrite_;
}

std::optional<std::string> MemoryView::AskOpenFile() {
  std::lock_guard lock(mutex_);
  // An empty queue answers as a cancelled dialog does, and so does a queued nullopt.
  if (openAnswers_.empty()) {
    return std::nullopt;
  }
  // Moved out first, because pop_front destroys the element.
  auto answer = std::move(openAnswers_.front());
  openAnswers_.pop_front();
  return answer;
}

void MemoryView::SetOverwriteChecked(bool checked) {
  std::lock_guard lock(mutex_);
  overwrite_ = checked;
}

void MemoryView::QueueOpenFileAnswer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  openAnswers_.push_back(std::move(path));
}

std::string MemoryView::Text(int control) const {
  std::lock_guard lock(mutex_);
  const auto found = texts_.find(control);
  return found == texts_.end() ? std::string() : found->second;
}

bool MemoryView::Enabled(int control) const {
  std::lock_guard lock(mutex_);
  const auto found = enabled_.find(control);
  // A control that was never set counts as enabled; after EnableControl(5, false), control 5 gives
  // false.
  return found == enabled_.end() || found->second;
}

bool MemoryView::CloseEnabled() const {
  std::lock_guard lock(mutex_);
  return closeEnabled_;
}

std::int32_t MemoryView::ProgressLow() const {
  std::lock_guard lock(mutex_);
  return low_;
}

std::int32_t MemoryView::ProgressHigh() const {
  std::lock_guard lock(mutex_);
  return high_;
}

std::int32_t MemoryView::ProgressPos() const {
  std::lock_guard lock(mutex_);
  return pos_;
}

std::vector<std::string> MemoryView::Messages() const {
  std::lock_guard lock(mutex_);
  // Copied under the lock, so a later ForgetMessages leaves the caller's list intact.
  return messages_;
}

void MemoryView::ForgetMessages() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

}  // namespace orvan
