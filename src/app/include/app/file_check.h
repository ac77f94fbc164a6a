// The image check (image/image_check.h) as the "Open" choice and the start-up re-check show it:
// what the dialog must do, in order, and which tool-state values it stores. Toolkit-free; the
// caller applies the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/tool_state.h"
#include "image/image_check.h"

namespace orvan {

// One thing the dialog does, in the order the check does it.
struct CheckStep {
  enum class Kind { SetLabel, EnableStart, ShowMessage };
  Kind kind = Kind::SetLabel;
  int control = 0;   // SetLabel: 1016, 1009, 1020 or 1019
  std::string text;  // SetLabel: the label text; ShowMessage: the message
};

// The check's result with the dialog's steps for its findings.
struct FileCheckResult : ImageCheckResult {
  std::vector<CheckStep> steps;

  bool StartEnabled() const;
  // The text a label shows at the end of the check; empty when the check leaves it unchanged.
  std::optional<std::string> FinalLabel(int control) const;
};

// The dialog's steps for what the check found.
FileCheckResult ShownInDialog(ImageCheckResult check);

// Stores what the check found into the tool state, as the dialog does after a check: the
// header values when the header was read, and each value the check produced.
void StoreCheckedValues(const ImageCheckResult& result, ToolState& state);

// The check of the file at path (CheckImage), with the dialog's steps.
FileCheckResult CheckImageFile(const std::string& path, CheckFlavour flavour);

// The same check on an image held in memory (fuzzing; comparing with the file path in tests).
FileCheckResult CheckImageBytes(const std::uint8_t* data, std::size_t size, CheckFlavour flavour);

}  // namespace orvan
