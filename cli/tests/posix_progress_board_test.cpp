// The board of `update-all` on a terminal, as a terminal shows its bytes: a port's next run
// keeps the port's line, and a station's count stays the last line below every port's, also
// when a port joins later; the cursor never leaves the board's lines.
#include "progress_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/terminal_screen.h"

namespace orvan::cli {
namespace {

std::string Written(std::FILE* file) {
  std::string bytes;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) {
    bytes += static_cast<char>(c);
  }
  return bytes;
}

TEST(ProgressBoard, APortKeepsItsLineAndTheCountStaysBelowEveryPort) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ProgressBoard board(file, 80);
  board.SetFooter("0 completed");
  board.AddRow("a", "UI 10%");
  board.AddRow("bb", "UI 20%");
  board.SetRow(0, "Update completed!");
  board.SetFooter("1 completed");
  // The port's next run: the same line, not a new one.
  EXPECT_EQ(board.AddRow("a", "UI 5%"), 0U);
  board.AddRow("a-longer", "UI 1%");  // the label column widens under the count
  board.SetRow(1, "RD 40%");
  board.SetFooter("1 completed, 3 updating");
  const std::vector<std::string> expected = {
      "a         UI 5%",
      "bb        RD 40%",
      "a-longer  UI 1%",
      "1 completed, 3 updating",
  };
  EXPECT_EQ(test::TerminalScreen(Written(file)), expected);
  std::fclose(file);
}

}  // namespace
}  // namespace orvan::cli
