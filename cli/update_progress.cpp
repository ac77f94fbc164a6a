#include "update_progress.h"

#include <algorithm>

namespace orvan::cli {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// A progress unit is one block: 512 bytes in the section phases, 1024 in the sound phase.
constexpr double kSectionUnitBytes = 512.0;
constexpr double kSoundUnitBytes = 1024.0;

std::string FormatDuration(double seconds) {
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

}  // namespace

void StreamOutput::Line(std::string_view text) {
  std::fprintf(out_, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(out_);
}

void StreamOutput::Redraw(std::string_view text) {
  const int cover = static_cast<int>(drawnLength_ > text.size() ? drawnLength_ - text.size() : 0);
  std::fprintf(out_, "\r%.*s%*s", static_cast<int>(text.size()), text.data(), cover, "");
  if (cover > 0) {  // back to the text's end, where a terminal's cursor would be
    std::fprintf(out_, "\r%.*s", static_cast<int>(text.size()), text.data());
  }
  drawnLength_ = text.size();
  std::fflush(out_);
}

void StreamOutput::EndRedrawn() {
  std::fputc('\n', out_);
  drawnLength_ = 0;
  std::fflush(out_);
}

ProgressDisplay::ProgressDisplay(std::FILE* out, bool redrawInPlace)
    : ownOutput_(std::make_unique<StreamOutput>(out)),
      out_(*ownOutput_),
      redrawInPlace_(redrawInPlace) {}

ProgressDisplay::ProgressDisplay(ProgressOutput& out, bool redrawInPlace)
    : out_(out), redrawInPlace_(redrawInPlace) {}

void ProgressDisplay::PhasesOver() {
  // The run clears the status line at its end and then shows the bar's final state: keep the
  // last phase's line for it.
  ended_ = true;
}

void ProgressDisplay::Phase(std::string_view name, bool sound) {
  // A new phase starts only once the one before it has finished.
  EndPhase(true);
  ended_ = false;
  phase_.assign(name);
  soundPhase_ = sound;
  phaseStart_ = Clock::now();
  phaseStartPosition_ = position_;
  lastPlainTenth_ = -1;
  speed_ = "--";
  if (redrawInPlace_) {
    Draw(true, false);
  } else {
    out_.Line(phase_ + ": started");
  }
}

void ProgressDisplay::Range(std::int32_t low, std::int32_t high) {
  low_ = low;
  high_ = high;
  // The sound phase brings a range of its own: its speed counts from the low end.
  phaseStartPosition_ = low_;
}

void ProgressDisplay::Position(std::int32_t position) {
  position_ = position;
  if (phase_.empty()) {
    return;
  }
  // At a run's end the range is the final 0 ... 1: its end is a run that completed.
  if (ended_) {
    phaseWhole_ = high_ > low_ && position_ >= high_;
    return;
  }
  if (redrawInPlace_) {
    Draw(false, false);
  } else {
    PrintPlainStep();
  }
}

int ProgressDisplay::Percent() const {
  if (high_ <= low_) {
    return 0;
  }
  const std::int64_t done = std::clamp(position_, low_, high_) - low_;
  return static_cast<int>(done * 100 / (high_ - low_));
}

void ProgressDisplay::PrintPlainStep() {
  const int tenth = Percent() / 10;
  if (tenth == lastPlainTenth_) {
    return;
  }
  lastPlainTenth_ = tenth;
  out_.Line(phase_ + ": " + std::to_string(Percent()) + "%");
}

void ProgressDisplay::Draw(bool force, bool final) {
  const Clock::time_point now = Clock::now();
  if (!force && lineOpen_ && now - lastDraw_ < kRedrawInterval) {
    return;
  }
  lastDraw_ = now;
  const int percent = phaseWhole_ ? 100 : Percent();
  const int filled = percent * kBarWidth / 100;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');

  const double seconds = std::chrono::duration<double>(now - phaseStart_).count();
  const double units = position_ - phaseStartPosition_;
  std::string left = "--";
  // After the run's end the range is the final 0 ... 1: speed and time left stay as they were.
  if (!ended_ && seconds > 0.2 && units > 0) {
    const double unitBytes = soundPhase_ ? kSoundUnitBytes : kSectionUnitBytes;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KiB/s", units * unitBytes / 1024.0 / seconds);
    speed_ = text;  // kept for the phase's last line, drawn after the bar's range has changed
    const double remaining = std::max(0, high_ - position_);
    left = FormatDuration(remaining * seconds / units);
  }
  // A finished phase shows how long it took instead of the time left.
  const std::string tail = final ? "took " + FormatDuration(seconds) : left + " left";
  char line[160];
  std::snprintf(line, sizeof line, "%-10s [%s] %3d%%  %-12s %s", phase_.c_str(), bar.c_str(),
                percent, speed_.c_str(), tail.c_str());
  out_.Redraw(line);
  lineOpen_ = true;
}

void ProgressDisplay::Note(std::string_view text) {
  if (lineOpen_) {
    out_.EndRedrawn();
    lineOpen_ = false;
  }
  out_.Line(text);
}

std::string PortWaitText(std::string_view port, std::string_view heldBy) {
  return "waiting for " + std::string(heldBy.empty() ? "another program" : heldBy) +
         " to let go of " + std::string(port);
}

void ProgressDisplay::EndPhase(bool whole) {
  if (phase_.empty()) {
    return;
  }
  phaseWhole_ = phaseWhole_ || whole;
  if (lineOpen_) {
    Draw(true, true);
    out_.EndRedrawn();
    lineOpen_ = false;
  } else if (!redrawInPlace_ && phaseWhole_ && lastPlainTenth_ != 10) {
    out_.Line(phase_ + ": 100%");
  }
  phase_.clear();
  phaseWhole_ = false;
}

void ProgressDisplay::Finish() {
  EndPhase(false);
}

}  // namespace orvan::cli
