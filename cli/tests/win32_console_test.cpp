// Windows (under Wine in make test-windows): standard error redirected to a file, as the test
// runner leaves it, is no console: the set-up leaves it alone and the bar and the board get
// plain lines. The NUL device, which _isatty calls a terminal, gets plain lines too.
#include <gtest/gtest.h>

#include <cstdio>

#include "console_output.h"
#include "update_progress.h"

namespace orvan::cli {
namespace {

TEST(Win32ConsoleTest, AStreamThatIsNoConsoleGetsPlainLines) {
  std::FILE* nul = std::fopen("NUL", "w");
  ASSERT_NE(nul, nullptr);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  for (std::FILE* stream : {nul, file}) {
    EXPECT_FALSE(ConsoleModeCallsFor(stream).getMode());
    EXPECT_FALSE(EnableCursorMovement(ConsoleModeCallsFor(stream)));
    EXPECT_FALSE(IsTerminal(stream));
    EXPECT_EQ(TerminalColumns(stream), 80);
  }
  std::fclose(nul);
  std::fclose(file);
}

}  // namespace
}  // namespace orvan::cli
