// POSIX: a terminal takes the cursor movements as it is; its width comes from the kernel.
#include <sys/ioctl.h>
#include <unistd.h>

#include "console_output.h"
#include "progress_board.h"
#include "update_progress.h"

namespace orvan::cli {

namespace {
constexpr int kDefaultColumns = 80;
}  // namespace

bool IsTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) != 0;
}

int TerminalColumns(std::FILE* stream) {
  winsize size{};
  // The width falls back to 80 when the stream has no terminal behind it, so the call fails, or
  // when the terminal reports 0 columns.
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return kDefaultColumns;
}

// No console mode exists here, so reading it gives nullopt and setting it reports false.
ConsoleModeCalls ConsoleModeCallsFor(std::FILE*) {
  return {[]() -> std::optional<std::uint32_t> { return std::nullopt; },
          [](std::uint32_t) { return false; }};
}

namespace {

class EscapeCodeCursor final : public BoardCursor {
 public:
  explicit EscapeCodeCursor(std::FILE* out) : out_(out) {}
  // The escape code keeps the column, so the carriage return is what reaches the start of the
  // line. Terminals commonly take a count of 0 as 1; the board passes at least 1.
  void Up(std::size_t lines) override { std::fprintf(out_, "\033[%zuA\r", lines); }
  void Down(std::size_t lines) override { std::fprintf(out_, "\033[%zuB\r", lines); }
  void EraseToEnd() override { std::fputs("\033[K", out_); }

 private:
  std::FILE* out_;
};

}  // namespace

std::unique_ptr<BoardCursor> CursorFor(std::FILE* out) {
  return std::make_unique<EscapeCodeCursor>(out);
}

ConsoleSetup::ConsoleSetup() = default;
ConsoleSetup::~ConsoleSetup() = default;

}  // namespace orvan::cli
