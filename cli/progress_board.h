// Where `update-all` shows each device's progress. On a terminal, a board: one line per device,
// each redrawn in place (the cursor goes up to the device's line, rewrites it and comes back
// below the board). Elsewhere, plain lines, each prefixed with the device's port.
//
// The cursor moves by escape codes on a terminal, and by the console's own calls on a Windows
// console (one may take the virtual-terminal mode and then print the codes raw, as Wine's does).
//
// Threading: every device's update thread writes to its own line at any time; the board's
// mutex keeps the cursor movements of one line from cutting into another's.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update_progress.h"

namespace orvan::cli {

// How the board moves about its lines on the stream it writes to.
class BoardCursor {
 public:
  virtual ~BoardCursor() = default;
  virtual void Up(std::size_t lines) = 0;    // to the start of the line `lines` above
  virtual void Down(std::size_t lines) = 0;  // to the start of the line `lines` below
  virtual void EraseToEnd() = 0;             // the rest of the line, from the cursor
};

// The stream's own way: escape codes on POSIX, the console's calls on Windows.
std::unique_ptr<BoardCursor> CursorFor(std::FILE* out);

class ProgressBoard {
 public:
  ProgressBoard(std::FILE* out, int columns)
      : out_(out), cursor_(CursorFor(out)), columns_(columns) {}

  // The line of the device on `label` (its port): a new one at the bottom of the board, or the
  // line the label has already (a station's next run on a port keeps the port's line).
  std::size_t AddRow(std::string label, std::string_view text);
  void SetRow(std::size_t row, std::string_view text);
  // The line below every device's line (a station's count), drawn in place as they are.
  void SetFooter(std::string_view text);

 private:
  std::string Format(std::size_t row) const;
  std::string Fit(std::string text) const;  // cut to one screen line
  void Draw(std::size_t row);               // with mutex_ held; the cursor ends below the board
  void PrintLine(const std::string& text);  // erased to its end, then a new line
  std::size_t LinesBelowRows() const { return footer_ ? 1 : 0; }

  std::mutex mutex_;
  std::FILE* out_;
  std::unique_ptr<BoardCursor> cursor_;
  const int columns_;
  struct Row {
    std::string label, text;
  };
  std::vector<Row> rows_;
  std::optional<std::string> footer_;  // printed once set
  std::size_t labelWidth_ = 0;
};

// One device's line on the board. The line appears with the first text written to it.
class BoardRow : public ProgressOutput {
 public:
  BoardRow(ProgressBoard& board, std::string label) : board_(board), label_(std::move(label)) {}

  void Line(std::string_view text) override { Redraw(text); }
  void Redraw(std::string_view text) override;
  void EndRedrawn() override {}  // the device keeps its line: the next phase redraws it

 private:
  ProgressBoard& board_;
  std::string label_;
  bool added_ = false;
  std::size_t row_ = 0;
};

// "PORT: text" lines on a stream; the line redrawn in place is written once, when it ends.
class PrefixedLines : public ProgressOutput {
 public:
  PrefixedLines(std::FILE* out, std::string prefix) : out_(out), prefix_(std::move(prefix)) {}

  void Line(std::string_view text) override;
  void Redraw(std::string_view text) override { last_.assign(text); }
  void EndRedrawn() override { Line(last_); }

 private:
  std::FILE* out_;
  std::string prefix_;
  std::string last_;
};

}  // namespace orvan::cli
