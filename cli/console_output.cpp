#include "console_output.h"

namespace orvan::cli {

bool EnableCursorMovement(const ConsoleModeCalls& calls) {
  const std::optional<std::uint32_t> mode = calls.getMode();
  if (!mode)
    return false;
  if ((*mode & kVirtualTerminalProcessing) != 0)
    return true;
  // A console older than the mode refuses it and keeps its mode.
  return calls.setMode(*mode | kVirtualTerminalProcessing);
}

}  // namespace orvan::cli
