/*
 * Counts a station's runs and shows the new count after each change, as the board's footer or as a
 * plain line. RunEnded also keeps the port's result line, which PortGone puts before its own text
 * on the board. The board is called with mutex_ held, so this lock comes before the board's.
 */
#include "station_count.h"

namespace orvan::cli {

std::string StationCount::Text() const {
  return std::to_string(completed_) + " completed, " + std::to_string(failed_) + " failed, " +
         std::to_string(running_) + " updating; Ctrl-C ends and shows the table";
}

void StationCount::ShowLocked() {
  if (board_ != nullptr) {
    board_->SetFooter(Text());
  } else {
    std::fprintf(out_, "station: %s\n", Text().c_str());
    std::fflush(out_);
  }
}

void StationCount::Show() {
  std::lock_guard lock(mutex_);
  ShowLocked();
}

void StationCount::RunStarted() {
  std::lock_guard lock(mutex_);
  ++running_;
  ShowLocked();
}

void StationCount::RunEnded(const DeviceRow& row, bool started) {
  std::lock_guard lock(mutex_);
  // A run that was not started was not added to running_; the test for 0 keeps the unsigned count
  // from wrapping.
  if (started && running_ > 0) {
    --running_;
  }
  // Every result other than Completed counts as failed, a port in use included.
  ++(row.outcome.kind == RunResult::Completed ? completed_ : failed_);
  lastLine_[row.port] = ResultLine(row);
  ShowLocked();
}

void StationCount::PortGone(const std::string& port) {
  std::lock_guard lock(mutex_);
  const auto last = lastLine_.find(port);
  const std::string line = (last == lastLine_.end() ? std::string() : last->second + "; ") +
                           "gone: the next device here is updated";
  if (board_ != nullptr) {
    board_->AddRow(port, line);  // the port's line, which it has since its run
  } else {
    std::fprintf(out_, "%s: gone\n", port.c_str());
    std::fflush(out_);
  }
}

}  // namespace orvan::cli
