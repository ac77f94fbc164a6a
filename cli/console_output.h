// Standard error as the progress bar of `update` and the board of `update-all` need it: a
// terminal or console, where the bar is redrawn after a carriage return and the board moves the
// cursor (progress_board.h), or else plain lines as on a pipe.
//
// On Windows the set-up also turns virtual-terminal processing on where the console allows it,
// for whatever else prints escape codes; the bar and the board never rely on it (a console may
// take the mode and still print the codes raw, as Wine's does).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

namespace orvan::cli {

// The console's output mode bit that makes it act on escape sequences, as Windows numbers it.
constexpr std::uint32_t kVirtualTerminalProcessing = 0x0004;

// The console mode calls that the set-up makes, behind a seam so a test can stand for a console
// that refuses the mode.
struct ConsoleModeCalls {
  std::function<std::optional<std::uint32_t>()> getMode;  // nothing: the stream is no console
  std::function<bool(std::uint32_t mode)> setMode;        // false: the console refused it
};

// Turns virtual-terminal processing on where the console allows it. True when the stream then
// takes cursor movements; false (mode left as it was) when it is no console or refuses.
bool EnableCursorMovement(const ConsoleModeCalls& calls);

// The real calls for a stream: on Windows its console's; elsewhere none (a terminal there always
// takes cursor movements).
ConsoleModeCalls ConsoleModeCallsFor(std::FILE* stream);

// Prepares standard error once at the program's start and puts the console's mode back when the
// program ends, so the shell it was started from gets its console as it was.
class ConsoleSetup {
 public:
  ConsoleSetup();
  ~ConsoleSetup();
  ConsoleSetup(const ConsoleSetup&) = delete;
  ConsoleSetup& operator=(const ConsoleSetup&) = delete;

 private:
  std::optional<std::uint32_t> restoreMode_;
};

}  // namespace orvan::cli
