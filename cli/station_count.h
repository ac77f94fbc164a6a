// What a station (`update-all --watch`) shows beside each device's line: the running count of
// its runs (completed, failed, under way), as the board's last line on a terminal, else as a
// line on standard error after each run; and a port that went away after its run ("gone": the
// next device plugged in there gets a run), on the port's line.
//
// Threading: every device's worker thread reports its run's start and end; the watch's thread
// a port gone. The count's mutex keeps the numbers and their line together.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "progress_board.h"
#include "update_all_report.h"

namespace orvan::cli {

class StationCount {
 public:
  // board: the board on a terminal, else nullptr (the lines go to `out`).
  StationCount(ProgressBoard* board, std::FILE* out) : board_(board), out_(out) {}

  void Show();  // the count as it is: the board's last line, or a line
  void RunStarted();
  // A run's row (a device that answered, or a port in use); started: its device was found.
  void RunEnded(const DeviceRow& row, bool started);
  void PortGone(const std::string& port);

 private:
  std::string Text() const;  // with mutex_ held
  void ShowLocked();

  ProgressBoard* board_;
  std::FILE* out_;
  std::mutex mutex_;
  unsigned completed_ = 0, failed_ = 0, running_ = 0;
  std::map<std::string, std::string> lastLine_;  // each port's last result line, for "gone"
};

}  // namespace orvan::cli
