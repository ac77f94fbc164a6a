#include "progress_board.h"

#include <algorithm>

namespace orvan::cli {

std::size_t ProgressBoard::AddRow(std::string label, std::string_view text) {
  std::lock_guard lock(mutex_);
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (rows_[row].label == label) {
      rows_[row].text.assign(text);
      Draw(row);
      return row;
    }
  }
  if (label.size() > labelWidth_) {
    labelWidth_ = label.size();
    // The text column moves right on every printed line. Redrawn before the new row joins
    // the board: Draw counts the rows to go up from the board's printed rows, and the new
    // one is not printed yet (counting it would move the cursor above the board).
    for (std::size_t row = 0; row < rows_.size(); ++row) {
      Draw(row);
    }
  }
  rows_.push_back({std::move(label), std::string(text)});
  // The cursor stays below the board: the new line takes the footer's place (or the cursor's)
  // and pushes it down.
  if (footer_) {
    cursor_->Up(1);
    PrintLine(Format(rows_.size() - 1));
    PrintLine(Fit(*footer_));
  } else {
    PrintLine(Format(rows_.size() - 1));
  }
  return rows_.size() - 1;
}

void ProgressBoard::SetFooter(std::string_view text) {
  std::lock_guard lock(mutex_);
  const bool printed = footer_.has_value();
  footer_.emplace(text);
  if (printed) {
    cursor_->Up(1);
  }
  PrintLine(Fit(*footer_));
}

void ProgressBoard::SetRow(std::size_t row, std::string_view text) {
  std::lock_guard lock(mutex_);
  rows_.at(row).text.assign(text);
  Draw(row);
}

std::string ProgressBoard::Format(std::size_t row) const {
  const Row& line = rows_[row];
  std::string text = line.label;
  text.resize(labelWidth_, ' ');
  text += "  ";
  text += line.text;
  return Fit(std::move(text));
}

std::string ProgressBoard::Fit(std::string text) const {
  // A line that wraps would take two lines and break the cursor's count.
  const auto width = static_cast<std::size_t>(std::max(columns_ - 1, 1));
  if (text.size() > width) {
    text.resize(width);
  }
  return text;
}

void ProgressBoard::Draw(std::size_t row) {
  // Every row in rows_ is printed; the cursor is on the line below the last one.
  const std::size_t up = rows_.size() - row + LinesBelowRows();
  cursor_->Up(up);
  std::fputs(Format(row).c_str(), out_);
  cursor_->EraseToEnd();
  cursor_->Down(up);
  std::fflush(out_);
}

void ProgressBoard::PrintLine(const std::string& text) {
  std::fputs(text.c_str(), out_);
  cursor_->EraseToEnd();
  std::fputc('\n', out_);
  std::fflush(out_);
}

void BoardRow::Redraw(std::string_view text) {
  if (added_) {
    board_.SetRow(row_, text);
    return;
  }
  row_ = board_.AddRow(label_, text);
  added_ = true;
}

void PrefixedLines::Line(std::string_view text) {
  // One call per line: the stream's lock keeps lines of different devices whole.
  std::fprintf(out_, "%s: %.*s\n", prefix_.c_str(), static_cast<int>(text.size()), text.data());
  std::fflush(out_);
}

}  // namespace orvan::cli
