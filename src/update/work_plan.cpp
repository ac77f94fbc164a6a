/*
 * Decides which sections a run sends and shares out the progress bar among them. PlanWork stores
 * the blocks and span of each section, and PhaseBase later adds up those same figures, so PlanWork
 * has to come first.
 */
#include "update/work_plan.h"

#include "protocol/section_table.h"

namespace orvan {

namespace {

constexpr std::uint32_t kProgressReserve = 10;  // the units that only a success fills

bool SameVersion(const RunInputs& inputs, Section section) {
  return inputs.device.Version(section) == inputs.file.Version(section);
}

}  // namespace

void PlanWork(RunState& run, bool overwrite) {
  run.progressTotal = 0;
  for (const Section which : kSections) {
    SectionRun& section = run.Of(which);
    section.send = overwrite || !SameVersion(run.inputs, which);
    // Zeroed for a section that is not sent, so that it takes no room in the total or in
    // PhaseBase.
    section.blocks = 0;
    section.span = 0;
    if (section.send) {
      section.blocks = section.extent / static_cast<std::uint32_t>(ParamsFor(which).blockSize);
      section.span = HandshakeSpan(section.blocks);
    }
    run.progressTotal += section.blocks + section.span;
  }
  // Left out of progressTotal, since UploadSound sets a range of its own.
  run.soundBlocks = run.soundSize / static_cast<std::uint32_t>(kSoundParams.blockSize);

  run.events.OnProgressRange(0, static_cast<std::int32_t>(run.progressTotal + kProgressReserve));
  run.Position(run.Of(Section::Main).span / 8U);
}

std::uint32_t PhaseBase(const RunState& run, Section section) {
  std::uint32_t base = 0;
  for (const Section before : kSections) {
    if (before == section) {
      break;
    }
    // With Main at span 8 and 100 blocks and Sub at span 8 and 50 blocks, the phase after them
    // starts at 166.
    base += run.Of(before).span + run.Of(before).blocks;
  }
  return base;
}

}  // namespace orvan
