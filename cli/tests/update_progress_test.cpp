// The bar of `orvan-fwupdate update` as a terminal shows its bytes: a finished phase's last line
// shows that phase whole, also when the bar's range spans every phase; a run that failed does
// not; and the line is redrawn with a carriage return and spaces only, no escape codes.
#include "update_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/terminal_screen.h"

namespace orvan::cli {
namespace {

std::string Written(std::FILE* file) {
  std::string bytes;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) {
    bytes += static_cast<char>(c);
  }
  return bytes;
}

const std::string kWholeBar = "[" + std::string(30, '#') + "] 100%";

TEST(ProgressDisplay, AFinishedPhaseShowsWholeAndARunThatFailedDoesNot) {
  struct Case {
    const char* name;
    bool completed;
  };
  for (const Case& c : {Case{"completed", true}, Case{"failed", false}}) {
    SCOPED_TRACE(c.name);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
      ProgressDisplay display(file, true);
      display.Range(0, 100);  // one range for every section's blocks
      display.Phase("UI", false);
      for (int position = 1; position <= 46; ++position) {
        display.Position(position);
      }
      display.Phase("RD", false);
      display.Position(60);
      display.PhasesOver();
      if (c.completed) {
        display.Range(0, 1);
        display.Position(1);
      } else {
        display.Position(0);
      }
      display.Finish();
    }
    const std::string bytes = Written(file);
    std::fclose(file);
    EXPECT_EQ(bytes.find('\033'), std::string::npos) << "an escape code in the bar";
    const std::vector<std::string> screen = test::TerminalScreen(bytes);
    ASSERT_EQ(screen.size(), 2U) << bytes;
    EXPECT_EQ(screen[0].rfind("UI", 0), 0U) << screen[0];
    EXPECT_NE(screen[0].find(kWholeBar), std::string::npos) << screen[0];
    EXPECT_NE(screen[0].find("took "), std::string::npos) << screen[0];
    EXPECT_EQ(screen[1].rfind("RD", 0), 0U) << screen[1];
    EXPECT_EQ(screen[1].find(kWholeBar) != std::string::npos, c.completed) << screen[1];
  }
}

TEST(ProgressDisplay, PlainLinesEndAFinishedPhaseAtItsWhole) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    ProgressDisplay display(file, false);
    display.Range(0, 100);
    display.Phase("UI", false);
    display.Position(46);
    display.Phase("RD", false);
    display.Position(60);
    display.Finish();  // the run stopped in RD
  }
  const std::vector<std::string> lines = test::TerminalScreen(Written(file));
  std::fclose(file);
  const std::vector<std::string> expected = {"UI: started", "UI: 46%", "UI: 100%", "RD: started",
                                             "RD: 60%"};
  EXPECT_EQ(lines, expected);
}

TEST(StreamOutput, AShorterRedrawCoversTheLongerTextBeforeIt) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    StreamOutput out(file);
    out.Redraw("UI [###] 10%  0:12 left");
    out.Redraw("UI [###] 11%");
    out.EndRedrawn();
    out.Redraw("RD");
    out.EndRedrawn();
  }
  const std::string bytes = Written(file);
  std::fclose(file);
  EXPECT_EQ(bytes.find('\033'), std::string::npos);
  const std::vector<std::string> expected = {"UI [###] 11%           ", "RD"};
  EXPECT_EQ(test::TerminalScreen(bytes), expected);
}

}  // namespace
}  // namespace orvan::cli
