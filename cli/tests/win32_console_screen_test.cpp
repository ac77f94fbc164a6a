// Windows (under Wine in make test-windows): the bar of `update` and the board of `update-all`
// written to a real console, with virtual-terminal processing asked for as the program's start
// asks for it, and read back from the console's screen: each line shows its last text and no
// escape code lands on the screen (Wine's console takes the mode and prints the codes raw).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console_output.h"
#include "progress_board.h"
#include "update_progress.h"

namespace orvan::cli {
namespace {

std::vector<std::string> ScreenLines(HANDLE screen, int rows) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  EXPECT_TRUE(GetConsoleScreenBufferInfo(screen, &info));
  std::vector<std::string> lines;
  for (SHORT row = 0; row < rows; ++row) {
    std::string line(static_cast<std::size_t>(info.dwSize.X), ' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterA(screen, line.data(), static_cast<DWORD>(line.size()), COORD{0, row},
                                &read);
    line.resize(read);
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

TEST(Win32ConsoleScreen, TheBarAndTheBoardLeaveTheirLastTextsAndNoEscapeCode) {
  // A console of its own: the test runner gives the program none it could read back.
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << "no console could be made: " << GetLastError();
  HANDLE screen =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(screen), _O_WRONLY);
  ASSERT_GE(descriptor, 0);
  std::FILE* out = _fdopen(descriptor, "w");
  ASSERT_NE(out, nullptr);
  EnableCursorMovement(ConsoleModeCallsFor(out));  // as the program's start does
  ASSERT_TRUE(IsTerminal(out)) << "a console gets the bar and the board";

  {
    ProgressDisplay bar(out, IsTerminal(out));
    bar.Range(0, 100);
    bar.Phase("UI", false);
    for (int position = 1; position <= 46; ++position) {
      bar.Position(position);
    }
    bar.Phase("RD", false);
    bar.Position(60);
    bar.PhasesOver();
    bar.Range(0, 1);
    bar.Position(1);
    bar.Finish();
  }
  {
    ProgressBoard board(out, TerminalColumns(out));
    board.AddRow("COM3", "UI 10%");
    board.AddRow("COM12", "UI 20%");
    board.SetFooter("0 completed, 2 updating");
    board.SetRow(0, "a longer text that the next one is shorter than");
    board.SetRow(0, "Update completed!");
    board.SetFooter("1 completed");
  }
  std::fflush(out);

  const std::vector<std::string> lines = ScreenLines(screen, 6);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find("[K"), std::string::npos) << line;
  }
  const std::string whole = "[" + std::string(30, '#') + "] 100%";
  EXPECT_EQ(lines[0].rfind("UI", 0), 0U) << lines[0];
  EXPECT_NE(lines[0].find(whole), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("RD", 0), 0U) << lines[1];
  EXPECT_NE(lines[1].find(whole), std::string::npos) << lines[1];
  const std::vector<std::string> board(lines.begin() + 2, lines.end());
  const std::vector<std::string> expected = {"COM3   Update completed!", "COM12  UI 20%",
                                             "1 completed", ""};
  EXPECT_EQ(board, expected);
  std::fclose(out);
}

}  // namespace
}  // namespace orvan::cli
