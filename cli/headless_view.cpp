/*
 * Stores control texts, messages and the overwrite flag under one mutex, so worker threads can
 * write while a command reads. The calls that enable controls or move the progress bar do nothing.
 */
#include "headless_view.h"

namespace orvan::cli {

void HeadlessView::SetControlText(int control, std::string_view text) {
  std::lock_guard lock(mutex_);
  texts_[control] = std::string(text);
}

void HeadlessView::EnableControl(int, bool) {}
void HeadlessView::SetProgressRange(std::int32_t, std::int32_t) {}
void HeadlessView::SetProgressPos(std::int32_t) {}
void HeadlessView::EnableCloseCommand(bool) {}

void HeadlessView::ShowMessage(std::string_view text, MessageIcon) {
  std::lock_guard lock(mutex_);
  messages_.emplace_back(text);
}

bool HeadlessView::IsOverwriteChecked() {
  std::lock_guard lock(mutex_);
  return overwrite_;
}

std::optional<std::string> HeadlessView::AskOpenFile() {
  return std::nullopt;
}

void HeadlessView::SetOverwriteChecked(bool checked) {
  std::lock_guard lock(mutex_);
  overwrite_ = checked;
}

std::string HeadlessView::Text(int control) const {
  std::lock_guard lock(mutex_);
  // Looked up with find() because operator[] would insert an entry, which a const method cannot
  // do.
  const auto found = texts_.find(control);
  return found == texts_.end() ? std::string() : found->second;
}

std::vector<std::string> HeadlessView::Messages() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released, so the caller's list cannot change under it.
  return messages_;
}

}  // namespace orvan::cli
