// A View without a window: it remembers what the dialog would show (label texts, enabled
// controls, the Close command, the progress bar, the messages) and answers the view's two
// questions with what it was told. Message boxes return at once. The command line shows the
// device through it; the tests' RecordingView builds on it.
//
// Threading: thread-safe; worker threads and the owner may call it at once.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/view.h"

namespace orvan {

class MemoryView : public View {
 public:
  void SetControlText(int control, std::string_view text) override;
  void EnableControl(int control, bool enabled) override;
  void SetProgressRange(std::int32_t low, std::int32_t high) override;
  void SetProgressPos(std::int32_t position) override;
  void EnableCloseCommand(bool enabled) override;
  void ShowMessage(std::string_view text, MessageIcon icon) override;  // kept, returns at once
  bool IsOverwriteChecked() override;
  std::optional<std::string> AskOpenFile() override;  // the next queued answer, else a cancel

  // Answers for the questions the view is asked.
  void SetOverwriteChecked(bool checked);
  void QueueOpenFileAnswer(std::optional<std::string> path);  // nullopt: the user cancels

  // What the dialog would show now.
  std::string Text(int control) const;  // "" until set, as the dialog's labels start
  bool Enabled(int control) const;      // controls start enabled
  bool CloseEnabled() const;
  std::int32_t ProgressLow() const;
  std::int32_t ProgressHigh() const;
  std::int32_t ProgressPos() const;
  std::vector<std::string> Messages() const;  // in order, since the start or ForgetMessages

 protected:
  void ForgetMessages();

 private:
  mutable std::mutex mutex_;
  std::map<int, std::string> texts_;
  std::map<int, bool> enabled_;
  bool closeEnabled_ = true;
  std::int32_t low_ = 0, high_ = 100, pos_ = 0;
  std::vector<std::string> messages_;
  bool overwrite_ = false;
  std::deque<std::optional<std::string>> openAnswers_;
};

}  // namespace orvan
