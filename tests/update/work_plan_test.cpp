// The work plan's arithmetic: blocks from the section extents, the handshake span kept in
// 8 bits, and the progress range it sets.
#include <gtest/gtest.h>

#include "app/view_events.h"
#include "image/image_format.h"
#include "support/recording_view.h"
#include "update/run_state.h"
#include "update/work_plan.h"

namespace orvan::test {
namespace {

TEST(WorkPlanTest, BlocksSpansAndRangeFollowTheExtents) {
  // The expected blocks are mainSize / 512 rounded down, plus one: 1000 gives 1 + 1 = 2. The spans
  // fit blocks / 90 rounded down, times 10: 89 blocks give 0, 90 give 10, and 2340 give 26 * 10 =
  // 260, of which 8 bits keep 260 - 256 = 4.
  const struct {
    std::uint32_t mainSize;
    std::uint32_t blocks;
    std::uint8_t span;
  } cases[] = {
      {.mainSize = 1000, .blocks = 2, .span = 0},
      {.mainSize = 1024, .blocks = 3, .span = 0},  // a multiple of 512 gains a whole block
      {.mainSize = 89 * 512 - 1, .blocks = 89, .span = 0},
      {.mainSize = 90 * 512 - 1, .blocks = 90, .span = 10},
      {.mainSize = 2340 * 512 - 1, .blocks = 2340, .span = 4},  // 260 kept in 8 bits
  };
  for (const auto& c : cases) {
    RunInputs inputs;
    CSerialPort port(DefaultSerialSystem(), SystemClock());
    RecordingView view;
    ViewEvents events(view);
    const StopRequest stop;
    UpdateReport report;
    RunState run(inputs, port, events, stop, report);
    run.Of(Section::Main).extent = sectionExtent(c.mainSize);
    // Set after run was built from inputs, so the plan has to see later changes to them. The texts
    // must differ: with equal ones and no overwrite Main would get 0 blocks.
    inputs.file.main = "105";
    inputs.device.main = std::string("100");
    PlanWork(run, /*overwrite=*/false);
    EXPECT_EQ(run.Of(Section::Main).blocks, c.blocks) << c.mainSize;
    EXPECT_EQ(run.Of(Section::Main).span, c.span) << c.mainSize;
    // The wrapped span counts here, not 260: 2340 + 4 + 10 = 2354.
    EXPECT_EQ(view.ProgressHigh(), static_cast<std::int32_t>(c.blocks + c.span + 10));
    EXPECT_EQ(view.ProgressPos(), c.span / 8);
  }
}

TEST(WorkPlanTest, EqualTextsSkipUnlessOverwriteAndAbsentSectionsNeverCount) {
  RunInputs inputs;
  CSerialPort port(DefaultSerialSystem(), SystemClock());
  RecordingView view;
  ViewEvents events(view);
  const StopRequest stop;
  UpdateReport report;
  RunState run(inputs, port, events, stop, report);
  run.Of(Section::Main).extent = sectionExtent(1000);
  run.Of(Section::Sub).extent = sectionExtent(1000);
  run.Of(Section::Gps).extent = 0;  // absent
  inputs.file.main = inputs.file.sub = "105";
  inputs.device.main = std::string("105");
  inputs.device.sub = std::string("104");
  inputs.device.gps = std::string("0");

  PlanWork(run, /*overwrite=*/false);
  EXPECT_FALSE(run.Of(Section::Main).send);
  EXPECT_TRUE(run.Of(Section::Sub).send);
  EXPECT_EQ(run.Of(Section::Main).blocks, 0U);
  EXPECT_EQ(run.Of(Section::Sub).blocks, 2U);
  EXPECT_EQ(run.Of(Section::Gps).blocks, 0U);
  // Main is skipped and adds nothing ahead of Sub, so Sub's progress starts at 0.
  EXPECT_EQ(PhaseBase(run, Section::Sub), 0U);

  PlanWork(run, /*overwrite=*/true);
  EXPECT_TRUE(run.Of(Section::Main).send);
  EXPECT_EQ(run.Of(Section::Main).blocks, 2U);
  // The same run is planned again, and Main's 0 blocks become 2. Gps now starts after Main's 2 and
  // Sub's 2; being absent, it adds nothing to the range even with overwrite: 4 + 10 = 14.
  EXPECT_EQ(PhaseBase(run, Section::Gps), 4U);
  EXPECT_EQ(view.ProgressHigh(), 14);
}

}  // namespace
}  // namespace orvan::test
