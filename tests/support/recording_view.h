// A MemoryView that also records every call, in order, for tests that assert what the dialog
// would show and in which order. Thread-safe: workers and the test thread may call it at once.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/memory_view.h"

namespace orvan::test {

struct ViewCall {
  enum class Kind { SetText, Enable, ProgressRange, ProgressPos, CloseCommand, Message, AskFile };
  Kind kind = Kind::SetText;
  int control = 0;                 // SetText, Enable
  std::string text{};              // SetText, Message
  bool enabled = false;            // Enable, CloseCommand
  std::int32_t low = 0, high = 0;  // ProgressRange (low, high), ProgressPos (low)
  MessageIcon icon = MessageIcon::None;

  std::string Describe() const;  // e.g. "text 1023 Device detected!", "enable 1002 off"
};

class RecordingView : public MemoryView {
 public:
  void SetControlText(int control, std::string_view text) override;
  void EnableControl(int control, bool enabled) override;
  void SetProgressRange(std::int32_t low, std::int32_t high) override;
  void SetProgressPos(std::int32_t position) override;
  void EnableCloseCommand(bool enabled) override;
  void ShowMessage(std::string_view text, MessageIcon icon) override;
  std::optional<std::string> AskOpenFile() override;

  // Called (on the caller's thread) inside ShowMessage, before it returns.
  void SetMessageHook(std::function<void(const std::string&)> hook);

  std::vector<ViewCall> Calls() const;
  // Forgets the calls and the messages so far; what the dialog shows stays.
  void Clear();
  // Texts set on one control, in order.
  std::vector<std::string> TextsOf(int control) const;
  // Calls rendered with ViewCall::Describe, for compact order assertions.
  std::vector<std::string> Described() const;

 private:
  template <typename Apply>
  void Record(ViewCall call, Apply apply);

  mutable std::mutex mutex_;
  std::vector<ViewCall> calls_;
  std::function<void(const std::string&)> messageHook_;
};

}  // namespace orvan::test
