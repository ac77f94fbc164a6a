// What a terminal shows of a program's output, for tests of the board that `update-all` draws
// in place on a terminal.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace orvan::test {

// The lines a terminal shows after these bytes: text, carriage return, line feed (with the
// carriage return the terminal's usual output processing adds), cursor up and down (ESC [ n A,
// ESC [ n B) and erase to the end of the line (ESC [ K). Trailing empty lines are left out.
inline std::vector<std::string> TerminalScreen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t row = 0, column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2, count = 0;
      for (; end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end])); ++end) {
        count = count * 10 + static_cast<std::size_t>(bytes[end] - '0');
      }
      if (end == bytes.size()) {
        break;
      }
      count = end == i + 2 ? 1 : count;
      if (bytes[end] == 'A') {
        EXPECT_LE(count, row) << "the cursor went above the first line";
        row -= std::min(count, row);
      } else if (bytes[end] == 'B') {
        row += count;
      } else if (bytes[end] == 'K') {
        lines[row].resize(std::min(lines[row].size(), column));
      } else {
        ADD_FAILURE() << "unexpected control sequence ESC [ " << bytes[end];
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
  while (!lines.empty() && lines.back().empty()) {
    lines.pop_back();
  }
  return lines;
}

}  // namespace orvan::test
