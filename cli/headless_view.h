// A View for the command line: no window, it keeps what the dialog would show so that a
// command can print the final texts. Thread-safe (worker threads may call it).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/view.h"

namespace orvan::cli {

class HeadlessView : public View {
 public:
  void SetControlText(int control, std::string_view text) override;
  void EnableControl(int control, bool enabled) override;
  void SetProgressRange(std::int32_t low, std::int32_t high) override;
  void SetProgressPos(std::int32_t position) override;
  void EnableCloseCommand(bool enabled) override;
  // Keeps the message; a command decides whether and where to print it.
  void ShowMessage(std::string_view text, MessageIcon icon) override;
  bool IsOverwriteChecked() override;
  std::optional<std::string> AskOpenFile() override;  // nothing: there is no one to ask

  void SetOverwriteChecked(bool checked);
  std::string Text(int control) const;  // "" until set, as the dialog's labels start
  std::vector<std::string> Messages() const;

 private:
  mutable std::mutex mutex_;
  std::map<int, std::string> texts_;
  std::vector<std::string> messages_;
  bool overwrite_ = false;
};

}  // namespace orvan::cli
