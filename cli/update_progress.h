// The progress display of `orvan-fwupdate update`: the phase, a bar with percentage, speed
// and time left, redrawn in place on a terminal; plain lines (phase starts and every tenth of
// the way) when standard error is not a terminal. `update-all` gives each device a display of
// its own, writing to that device's line (progress_board.h).
//
// Threading: called from the update thread only; Finish() from the main thread after the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace orvan::cli {

// Where a display writes: lines of their own, or one line redrawn in place.
class ProgressOutput {
 public:
  virtual ~ProgressOutput() = default;
  virtual void Line(std::string_view text) = 0;
  virtual void Redraw(std::string_view text) = 0;  // the line redrawn in place shows text now
  virtual void EndRedrawn() = 0;  // that line is finished; the next Redraw starts another
};

// A stream: lines end with a newline; the line redrawn in place is rewritten after a
// carriage return, and spaces cover what a longer text before it left. No escape codes: a
// console that would print them raw (Wine's takes the virtual-terminal mode and then does)
// shows the bar as any terminal does.
class StreamOutput : public ProgressOutput {
 public:
  explicit StreamOutput(std::FILE* out) : out_(out) {}
  void Line(std::string_view text) override;
  void Redraw(std::string_view text) override;
  void EndRedrawn() override;

 private:
  std::FILE* out_;
  std::size_t drawnLength_ = 0;  // of the line redrawn in place, as last written
};

class ProgressDisplay {
 public:
  ProgressDisplay(std::FILE* out, bool redrawInPlace);
  ProgressDisplay(ProgressOutput& out, bool redrawInPlace);

  // A phase begins: its name, and whether it sends the sound data (whose blocks are larger).
  void Phase(std::string_view name, bool sound);
  void PhasesOver();  // the run's end: the last phase's line is kept
  void Range(std::int32_t low, std::int32_t high);
  void Position(std::int32_t position);
  void Finish();  // ends a bar line that is still open
  // A line of its own between the bar's lines (the bar goes on below it).
  void Note(std::string_view text);

 private:
  using Clock = std::chrono::steady_clock;

  void Draw(bool force, bool final);
  void PrintPlainStep();
  void EndPhase(bool whole);  // the phase's last line; whole: the phase finished
  int Percent() const;

  std::unique_ptr<StreamOutput> ownOutput_;
  ProgressOutput& out_;
  bool redrawInPlace_;
  std::string phase_;
  bool soundPhase_ = false;
  std::int32_t low_ = 0, high_ = 100, position_ = 0;
  std::int32_t phaseStartPosition_ = 0;
  Clock::time_point phaseStart_{};
  Clock::time_point lastDraw_{};
  std::string speed_ = "--";
  bool lineOpen_ = false;
  bool ended_ = false;       // the run cleared the status line
  bool phaseWhole_ = false;  // the phase has finished: its last line shows it whole
  int lastPlainTenth_ = -1;
};

// "waiting for python3 (pid 812) to let go of /dev/ttyUSB0" ("another program" where nobody is
// named).
std::string PortWaitText(std::string_view port, std::string_view heldBy);

// True when the stream is a terminal or a Windows console: the bar is redrawn in place and the
// board moves the cursor there (see console_output.h).
bool IsTerminal(std::FILE* stream);
// The width of the terminal the stream writes to, in columns (80 when it cannot be told).
int TerminalColumns(std::FILE* stream);

}  // namespace orvan::cli
