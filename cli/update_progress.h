// The progress display of `orvan-fwupdate update`: the phase, a bar with percentage, speed
// and time left, redrawn in place on a terminal; plain lines (phase starts and every tenth of
// the way) when standard error is not a terminal.
//
// Threading: called from the update thread only; Finish() from the main thread after the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace orvan::cli {

class ProgressDisplay {
 public:
  ProgressDisplay(std::FILE* out, bool redrawInPlace);

  void Phase(std::string_view name);  // "" (the run's end) keeps the last phase's line
  void Range(std::int32_t low, std::int32_t high);
  void Position(std::int32_t position);
  void Finish();  // ends a bar line that is still open

 private:
  using Clock = std::chrono::steady_clock;

  void Draw(bool force, bool final);
  void PrintPlainStep();
  int Percent() const;

  std::FILE* out_;
  bool redrawInPlace_;
  std::string phase_;
  std::int32_t low_ = 0, high_ = 100, position_ = 0;
  std::int32_t phaseStartPosition_ = 0;
  Clock::time_point phaseStart_{};
  Clock::time_point lastDraw_{};
  std::string speed_ = "--";
  bool lineOpen_ = false;
  bool ended_ = false;  // the run cleared the status line
  int lastPlainTenth_ = -1;
};

// True when the stream is a terminal.
bool IsTerminal(std::FILE* stream);

}  // namespace orvan::cli
