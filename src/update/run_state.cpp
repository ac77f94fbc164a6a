/*
 * Reports a run's phases and progress as events, and works out offsets and spans.
 */
#include "update/run_state.h"

#include <algorithm>

namespace orvan {

// The size passed in already counts the trailer, which is its last bytes.
std::uint64_t RunState::SoundTrailerOffset(std::uint32_t soundSizeWithTrailer) const {
  return SoundOffset() + soundSizeWithTrailer - kSoundTrailerSize;
}

void RunState::StartPhase(RunPhase phase) {
  // A later failure is recorded against this phase.
  lastPhase = phase;
  events.OnPhaseStarted(phase);
  report.phases.emplace_back(PhaseStatusText(phase));
}

void RunState::EndPhases() {
  events.OnPhasesOver();
}

void RunState::Position(std::uint32_t position) {
  events.OnProgress(static_cast<std::int32_t>(position));
}

void RunState::FillTransfer(std::size_t count, std::uint8_t value) {
  std::fill_n(transfer.begin(), count, value);
}

// Divides first, so only full 90s count: 89 blocks give 0, 200 give 20.
std::uint8_t HandshakeSpan(std::uint32_t blocks) {
  return static_cast<std::uint8_t>(10U * (blocks / 90U));
}

}  // namespace orvan
