#include "update/work_plan.h"

#include "image/image_format.h"

namespace orvan {

namespace {

constexpr std::uint32_t kProgressReserve = 10;  // the units that only a success fills

void PlanSection(bool send, std::uint32_t extent, std::uint32_t& blocks, std::uint8_t& span) {
  blocks = 0;
  span = 0;
  if (!send) {
    return;
  }
  blocks = extent / static_cast<std::uint32_t>(kSectionBlockSize);
  span = HandshakeSpan(blocks);
}

}  // namespace

void PlanWork(RunState& run, bool overwrite) {
  const ToolState& state = run.state;
  run.sendMain = run.sendSub = run.sendGps = true;
  if (!overwrite) {
    run.sendMain = !state.deviceMainVersion.Equals(state.fileMainVersion);
    run.sendSub = !state.deviceSubVersion.Equals(state.fileSubVersion);
    run.sendGps = !state.deviceGpsVersion.Equals(state.fileGpsVersion);
  }
  PlanSection(run.sendMain, state.mainSize, run.mainBlocks, run.mainSpan);
  PlanSection(run.sendSub, state.subSize, run.subBlocks, run.subSpan);
  PlanSection(run.sendGps, state.gpsSize, run.gpsBlocks, run.gpsSpan);
  run.soundBlocks = state.soundSize / static_cast<std::uint32_t>(kSoundBlockSize);

  run.progressTotal =
      run.mainBlocks + run.subBlocks + run.gpsBlocks + run.mainSpan + run.subSpan + run.gpsSpan;
  run.view.SetProgressRange(0, static_cast<std::int32_t>(run.progressTotal + kProgressReserve));
  run.Position(run.mainSpan / 8U);
}

std::uint32_t SubPhaseBase(const RunState& run) {
  return run.mainSpan + run.mainBlocks;
}

std::uint32_t GpsPhaseBase(const RunState& run) {
  return SubPhaseBase(run) + run.subSpan + run.subBlocks;
}

}  // namespace orvan
