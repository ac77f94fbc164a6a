// The console set-up's decision, with console mode calls that stand for each kind of console.
#include <gtest/gtest.h>

#include <vector>

#include "console_output.h"

namespace orvan::cli {
namespace {

TEST(ConsoleOutputTest, CursorMovementOnlyWhereTheConsoleTakesIt) {
  constexpr std::uint32_t kCookedOutput = 0x0003;  // processed output, wrap at the end of line
  struct Case {
    const char* name;
    std::optional<std::uint32_t> mode;  // nothing: no console (a file, a pipe, NUL)
    bool accepts;                       // the console takes the mode asked for
    bool movement;
    std::vector<std::uint32_t> modesSet;
  };
  const Case cases[] = {
      {"no console: plain lines", std::nullopt, true, false, {}},
      {"a console that refuses the mode: plain lines",
       kCookedOutput,
       false,
       false,
       {kCookedOutput | kVirtualTerminalProcessing}},
      {"a console that takes it",
       kCookedOutput,
       true,
       true,
       {kCookedOutput | kVirtualTerminalProcessing}},
      {"a console that has it already", kCookedOutput | kVirtualTerminalProcessing, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> modesSet;
    const ConsoleModeCalls calls{[&] { return c.mode; },
                                 [&](std::uint32_t mode) {
                                   modesSet.push_back(mode);
                                   return c.accepts;
                                 }};
    EXPECT_EQ(EnableCursorMovement(calls), c.movement);
    EXPECT_EQ(modesSet, c.modesSet);
  }
}

}  // namespace
}  // namespace orvan::cli
