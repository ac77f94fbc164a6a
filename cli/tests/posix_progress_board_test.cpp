// The board of `update-all` on a terminal, as a terminal shows its bytes: a port's next run
// keeps the port's line, and a station's count stays the last line below every port's, also
// when a port joins later; the cursor never leaves the board's lines.
#include "progress_board.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace orvan::cli {
namespace {

// The lines a terminal shows after these bytes: text, CR, LF, cursor up and down (ESC [ n A,
// ESC [ n B) and erase to the end of the line (ESC [ K).
std::vector<std::string> Screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t row = 0, column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2, count = 0;
      for (; end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end])); ++end) {
        count = count * 10 + static_cast<std::size_t>(bytes[end] - '0');
      }
      count = end == i + 2 ? 1 : count;
      if (bytes[end] == 'A') {
        EXPECT_LE(count, row) << "the cursor went above the board";
        row -= std::min(count, row);
      } else if (bytes[end] == 'B') {
        row += count;
      } else if (bytes[end] == 'K') {
        lines[row].resize(std::min(lines[row].size(), column));
      }
      i = end;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      ++row;
      column = 0;
    } else {
      if (lines[row].size() <= column) {
        lines[row].resize(column + 1, ' ');
      }
      lines[row][column++] = c;
    }
    if (lines.size() <= row) {
      lines.resize(row + 1);
    }
  }
  EXPECT_TRUE(lines.back().empty()) << "the cursor is not below the board";
  lines.pop_back();
  return lines;
}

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
  EXPECT_EQ(Screen(Written(file)), expected);
  std::fclose(file);
}

}  // namespace
}  // namespace orvan::cli
