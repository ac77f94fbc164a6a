/*
 * Forwards each view call to MemoryView and keeps a ViewCall for it, in call order. The overrides
 * go through Record, which appends and forwards under mutex_. The readers take the same mutex and
 * return copies, so a test can inspect the list while workers go on adding to it.
 */
#include "support/recording_view.h"

namespace orvan::test {

std::string ViewCall::Describe() const {
  switch (kind) {
    case Kind::SetText:
      return "text " + std::to_string(control) + " " + text;
    case Kind::Enable:
      return "enable " + std::to_string(control) + (enabled ? " on" : " off");
    case Kind::ProgressRange:
      return "range " + std::to_string(low) + " " + std::to_string(high);
    case Kind::ProgressPos:
      // A position travels in low, so SetProgressPos(40) is described as "pos 40".
      return "pos " + std::to_string(low);
    case Kind::CloseCommand:
      return std::string("close ") + (enabled ? "on" : "off");
    case Kind::Message:
      return "message " + text;
    case Kind::AskFile:
      return "ask file";
  }
  // Every enumerator returns above, so only a kind value outside the enum gets here.
  return "?";
}

// The call is recorded and the shown state changes under one lock, so a reader never sees
// one without the other.
template <typename Apply>
void RecordingView::Record(ViewCall call, Apply apply) {
  // The mutex is not recursive and stays held while apply runs, so apply must not come back into
  // Record or one of the readers.
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  apply();
}

void RecordingView::SetControlText(int control, std::string_view text) {
  Record({.kind = ViewCall::Kind::SetText, .control = control, .text = std::string(text)},
         [&] { MemoryView::SetControlText(control, text); });
}

void RecordingView::EnableControl(int control, bool enabled) {
  Record({.kind = ViewCall::Kind::Enable, .control = control, .enabled = enabled},
         [&] { MemoryView::EnableControl(control, enabled); });
}

void RecordingView::SetProgressRange(std::int32_t low, std::int32_t high) {
  Record({.kind = ViewCall::Kind::ProgressRange, .low = low, .high = high},
         [&] { MemoryView::SetProgressRange(low, high); });
}

void RecordingView::SetProgressPos(std::int32_t position) {
  Record({.kind = ViewCall::Kind::ProgressPos, .low = position},
         [&] { MemoryView::SetProgressPos(position); });
}

void RecordingView::EnableCloseCommand(bool enabled) {
  Record({.kind = ViewCall::Kind::CloseCommand, .enabled = enabled},
         [&] { MemoryView::EnableCloseCommand(enabled); });
}

void RecordingView::ShowMessage(std::string_view text, MessageIcon icon) {
  Record({.kind = ViewCall::Kind::Message, .text = std::string(text), .icon = icon},
         [&] { MemoryView::ShowMessage(text, icon); });
  // The hook is copied under the lock but called outside it, so it may itself use the view, for
  // example Calls or SetMessageHook, without deadlock. A message shown before any hook is set just
  // skips the call.
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = messageHook_;
  }
  if (hook) {
    hook(std::string(text));
  }
}

std::optional<std::string> RecordingView::AskOpenFile() {
  std::optional<std::string> answer;
  // Record runs the lambda before it returns, so answer is filled by the time it is handed back.
  Record({.kind = ViewCall::Kind::AskFile}, [&] { answer = MemoryView::AskOpenFile(); });
  return answer;
}

void RecordingView::SetMessageHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  messageHook_ = std::move(hook);
}

std::vector<ViewCall> RecordingView::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingView::Clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  // Still under mutex_, so no recorded call can land between the two clearings.
  ForgetMessages();
}

std::vector<std::string> RecordingView::TextsOf(int control) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& call : calls_) {
    if (call.kind == ViewCall::Kind::SetText && call.control == control) {
      out.push_back(call.text);
    }
  }
  return out;
}

std::vector<std::string> RecordingView::Described() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& call : calls_) {
    out.push_back(call.Describe());
  }
  return out;
}

}  // namespace orvan::test
