// The View that `orvan-fwupdate update` gives the core: the status line and the progress bar
// go to the progress display, the "FW Overwrite" box answers --overwrite, message boxes
// return at once (the command prints the final message itself). Other controls are not
// shown.
//
// Threading: called by the detection and update threads, one after the other; a mutex keeps
// the display consistent all the same.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "ui/view.h"
#include "update_progress.h"

namespace orvan::cli {

class UpdateView : public View {
 public:
  UpdateView(ProgressDisplay* display, bool overwrite) : display_(display), overwrite_(overwrite) {}

  void SetControlText(int control, std::string_view text) override;
  void EnableControl(int /*control*/, bool /*enabled*/) override {}
  void SetProgressRange(std::int32_t low, std::int32_t high) override;
  void SetProgressPos(std::int32_t position) override;
  void EnableCloseCommand(bool /*enabled*/) override {}
  void ShowMessage(std::string_view /*text*/, MessageIcon /*icon*/) override {}
  bool IsOverwriteChecked() override { return overwrite_; }
  std::optional<std::string> AskOpenFile() override { return std::nullopt; }

  void FinishProgress();  // ends the progress line once the run is over

 private:
  std::mutex mutex_;
  ProgressDisplay* display_;  // nullptr: no progress shown
  const bool overwrite_;
};

}  // namespace orvan::cli
