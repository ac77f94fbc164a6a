// Windows: the console of standard error gets virtual-terminal processing where it allows it
// (Windows 10 and later); a console that refuses it, a file, a pipe or the NUL device get plain
// lines.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <io.h>

#include <algorithm>

#include "console_output.h"
#include "progress_board.h"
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

// A console is a terminal: the bar needs nothing but a carriage return, and the board moves the
// cursor through the console's calls. _isatty alone is also true for the NUL device.
bool IsTerminal(std::FILE* stream) {
  return ModeOf(HandleOf(stream)).has_value();
}

namespace {

// The board's moves through the console's own calls, which every console honours (escape codes
// need the virtual-terminal mode, which a console may take and then print the codes raw). What
// the stream holds is written out first, so the console's cursor is where the text left it.
class ConsoleCursor final : public BoardCursor {
 public:
  explicit ConsoleCursor(std::FILE* out) : out_(out), console_(HandleOf(out)) {}

  void Up(std::size_t lines) override { MoveTo(-static_cast<int>(lines)); }
  void Down(std::size_t lines) override { MoveTo(static_cast<int>(lines)); }

  void EraseToEnd() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::fflush(out_);
    if (!GetConsoleScreenBufferInfo(console_, &info) || info.dwCursorPosition.X >= info.dwSize.X)
      return;
    DWORD written = 0;
    FillConsoleOutputCharacterA(console_, ' ',
                                static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X),
                                info.dwCursorPosition, &written);
  }

 private:
  void MoveTo(int lines) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::fflush(out_);
    if (!GetConsoleScreenBufferInfo(console_, &info))
      return;
    const int row = std::clamp(info.dwCursorPosition.Y + lines, 0, info.dwSize.Y - 1);
    SetConsoleCursorPosition(console_, COORD{0, static_cast<SHORT>(row)});
  }

  std::FILE* out_;
  HANDLE console_;
};

}  // namespace

std::unique_ptr<BoardCursor> CursorFor(std::FILE* out) {
  return std::make_unique<ConsoleCursor>(out);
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
