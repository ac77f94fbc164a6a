#include "support/recording_view.h"

namespace orvan::test {

std::string ViewCall::Describe() const {
  switch (kind) {
    case Kind::SetText: return "text " + std::to_string(control) + " " + text;
    case Kind::Enable: return "enable " + std::to_string(control) + (enabled ? " on" : " off");
    case Kind::ProgressRange:
      return "range " + std::to_string(low) + " " + std::to_string(high);
    case Kind::ProgressPos: return "pos " + std::to_string(low);
    case Kind::CloseCommand: return std::string("close ") + (enabled ? "on" : "off");
    case Kind::Message: return "message " + text;
    case Kind::AskFile: return "ask file";
  }
  return "?";
}

void RecordingView::SetControlText(int control, std::string_view text) {
  std::lock_guard lock(mutex_);
  ViewCall call;
  call.kind = ViewCall::Kind::SetText;
  call.control = control;
  call.text = std::string(text);
  calls_.push_back(call);
  texts_[control] = std::string(text);
}

void RecordingView::EnableControl(int control, bool enabled) {
  std::lock_guard lock(mutex_);
  ViewCall call;
  call.kind = ViewCall::Kind::Enable;
  call.control = control;
  call.enabled = enabled;
  calls_.push_back(call);
  enabled_[control] = enabled;
}

void RecordingView::SetProgressRange(std::int32_t low, std::int32_t high) {
  std::lock_guard lock(mutex_);
  ViewCall call;
  call.kind = ViewCall::Kind::ProgressRange;
  call.low = low;
  call.high = high;
  calls_.push_back(call);
  low_ = low;
  high_ = high;
}

void RecordingView::SetProgressPos(std::int32_t position) {
  std::lock_guard lock(mutex_);
  ViewCall call;
  call.kind = ViewCall::Kind::ProgressPos;
  call.low = position;
  calls_.push_back(call);
  pos_ = position;
}

void RecordingView::EnableCloseCommand(bool enabled) {
  std::lock_guard lock(mutex_);
  ViewCall call;
  call.kind = ViewCall::Kind::CloseCommand;
  call.enabled = enabled;
  calls_.push_back(call);
  closeEnabled_ = enabled;
}

void RecordingView::ShowMessage(std::string_view text, MessageIcon icon) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    ViewCall call;
  call.kind = ViewCall::Kind::Message;
    call.text = std::string(text);
    call.icon = icon;
    calls_.push_back(call);
    hook = messageHook_;
  }
  if (hook) {
    hook(std::string(text));
  }
}

bool RecordingView::IsOverwriteChecked() {
  std::lock_guard lock(mutex_);
  return overwrite_;
}

std::optional<std::string> RecordingView::AskOpenFile() {
  std::lock_guard lock(mutex_);
  ViewCall call;
  call.kind = ViewCall::Kind::AskFile;
  calls_.push_back(call);
  if (openAnswers_.empty()) {
    return std::nullopt;
  }
  auto answer = openAnswers_.front();
  openAnswers_.pop_front();
  return answer;
}

void RecordingView::SetOverwriteChecked(bool checked) {
  std::lock_guard lock(mutex_);
  overwrite_ = checked;
}

void RecordingView::QueueOpenFileAnswer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  openAnswers_.push_back(std::move(path));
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
}

std::string RecordingView::Text(int control) const {
  std::lock_guard lock(mutex_);
  auto it = texts_.find(control);
  return it == texts_.end() ? std::string() : it->second;
}

bool RecordingView::Enabled(int control) const {
  std::lock_guard lock(mutex_);
  auto it = enabled_.find(control);
  return it == enabled_.end() ? true : it->second;
}

bool RecordingView::CloseEnabled() const {
  std::lock_guard lock(mutex_);
  return closeEnabled_;
}

std::int32_t RecordingView::ProgressLow() const {
  std::lock_guard lock(mutex_);
  return low_;
}

std::int32_t RecordingView::ProgressHigh() const {
  std::lock_guard lock(mutex_);
  return high_;
}

std::int32_t RecordingView::ProgressPos() const {
  std::lock_guard lock(mutex_);
  return pos_;
}

std::vector<std::string> RecordingView::Messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& call : calls_) {
    if (call.kind == ViewCall::Kind::Message) {
      out.push_back(call.text);
    }
  }
  return out;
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
