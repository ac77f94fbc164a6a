// Window operations, addressed by control number as dialog template 102 numbers them.
// The Qt dialog, the command line and the tests' recording view implement it.
//
// Threading: worker threads (detection, update) call it directly. Implementations must not
// make a worker wait for the user-interface thread except in ShowMessage, which returns only
// when the user has dismissed the box; IsOverwriteChecked must answer without waiting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvan {

enum class MessageIcon { None, Error };

class View {
 public:
  virtual ~View() = default;
  virtual void SetControlText(int control, std::string_view text) = 0;
  virtual void EnableControl(int control, bool enabled) = 0;
  virtual void SetProgressRange(std::int32_t low, std::int32_t high) = 0;
  virtual void SetProgressPos(std::int32_t position) = 0;
  virtual void EnableCloseCommand(bool enabled) = 0;
  virtual void ShowMessage(std::string_view text, MessageIcon icon) = 0;
  virtual bool IsOverwriteChecked() = 0;
  // The file-open dialog ("binary file(*.bin)", *.bin, default extension "bin").
  // The chosen full path, or nothing when the user cancelled.
  virtual std::optional<std::string> AskOpenFile() = 0;
};

}  // namespace orvan
