// Windows: the console of standard error gets virtual-terminal processing where it allows it
// (Windows 10 and later); a console that refuses it, a file, a pipe or the NUL device get plain
// lines.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <io.h>

#include "console_output.h"
#include "update_progress.h"

namespace orvan::cli {

namespace {

constexpr int kDefaultColumns = 80;

HANDLE HandleOf(std::FILE* stream) {
  const int descriptor = _fileno(stream);
  return descriptor < 0 ? INVALID_HANDLE_VALUE
                        : reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

std::optional<std::uint32_t> ModeOf(HANDLE handle) {
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode))
    return std::nullopt;
  return static_cast<std::uint32_t>(mode);
}

}  // namespace

// A console counts as a terminal only while it acts on the escape sequences: _isatty alone is
// also true for the NUL device and for a console that would print them.
bool IsTerminal(std::FILE* stream) {
  const auto mode = ModeOf(HandleOf(stream));
  return mode && (*mode & kVirtualTerminalProcessing) != 0;
}

int TerminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(HandleOf(stream), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0)
      return columns;
  }
  return kDefaultColumns;
}

ConsoleModeCalls ConsoleModeCallsFor(std::FILE* stream) {
  const HANDLE handle = HandleOf(stream);
  return {[handle] { return ModeOf(handle); },
          [handle](std::uint32_t mode) { return SetConsoleMode(handle, mode) != 0; }};
}

ConsoleSetup::ConsoleSetup() {
  const ConsoleModeCalls calls = ConsoleModeCallsFor(stderr);
  const auto before = calls.getMode();
  if (EnableCursorMovement(calls) && before && (*before & kVirtualTerminalProcessing) == 0)
    restoreMode_ = before;
}

ConsoleSetup::~ConsoleSetup() {
  if (restoreMode_) {
    std::fflush(stderr);
    ConsoleModeCallsFor(stderr).setMode(*restoreMode_);
  }
}

}  // namespace orvan::cli
