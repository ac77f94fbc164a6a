// The fault sweep's rule (tests/sweep/sweep_verdict.h) on made-up ends of the tool: it must
// flag every forbidden "completed", hang and crash, and nothing else. Built where the
// simulator is (POSIX).
#include <gtest/gtest.h>

#include "sweep_verdict.h"

namespace orvan::sweep {
namespace {

// Checks Judge() against a table of tool endings. Taken() makes the uploads the simulator would
// report, while Exited() and Killed() make the process endings, with Json() supplying the tool's
// output. Each row is judged with the same list of required commands, and the test compares the
// outcome word and whether a violation text came back. The defaults of Taken() describe a flawless
// upload, so a row spells out just what went wrong.
sim::ReceivedUpload Taken(const std::string& command, bool endAcknowledged = true,
                          bool matches = true) {
  sim::ReceivedUpload upload;
  upload.command = command;
  upload.data.assign(512, 0x11);
  upload.endAcknowledged = endAcknowledged;
  // An upload without an acknowledged END counts as not compared, so its matchesImage says
  // nothing: Taken("VUD", false) still carries true there.
  upload.checkedAgainstImage = endAcknowledged;
  upload.matchesImage = matches;
  return upload;
}

ToolEnd Exited(int code, const std::string& stdOut = "") {
  ToolEnd end;
  end.exitCode = code;
  end.stdOut = stdOut;
  return end;
}

ToolEnd Killed(bool timedOut, int signal) {
  ToolEnd end;
  end.timedOut = timedOut;
  end.signal = signal;
  return end;
}

// Nothing is escaped here, so a result or message holding a quote or backslash would give broken
// JSON.
std::string Json(const std::string& result, const std::string& message) {
  return R"({"result": ")" + result + R"(", "message": ")" + message + R"("})";
}

TEST(SweepVerdictTest, FlagsEveryForbiddenEndAndNothingElse) {
  const std::string completed = Json("completed", "Update completed!");
  const std::vector<std::string> mustSend = {"KSU", "VUD"};
  // Rows that use this list have nothing wrong with their uploads, so a violation expected there
  // must come from the exit code contradicting the result.
  const std::vector<sim::ReceivedUpload> whole = {Taken("KSU"), Taken("VUD")};
  const struct {
    const char* name;
    ToolEnd end;
    std::vector<sim::ReceivedUpload> uploads;
    std::string outcome;
    bool violation;
  } cases[] = {
      {"completed, all taken", Exited(0, completed), whole, "completed", false},
      {"completed, an END not acknowledged",
       Exited(0, completed),
       {Taken("KSU"), Taken("VUD", false)},
       "completed",
       true},
      {"completed, data differ",
       Exited(0, completed),
       {Taken("KSU", true, false), Taken("VUD")},
       "completed",
       true},
      {"completed, a section never sent", Exited(0, completed), {Taken("KSU")}, "completed", true},
      {"completed with exit 1", Exited(1, completed), whole, "completed", true},
      {"failed with exit 0", Exited(0, Json("failed", "x")), whole, "failed", true},
      {"failed after a broken upload",
       Exited(1, Json("failed", "x")),
       {Taken("KSU", false)},
       "failed",
       false},
      {"not detected", Exited(5, Json("not_detected", "")), {}, "not_detected", false},
      {"a device fault blamed on the image",
       Exited(3, Json("file_incorrect", "File incorrect!")),
       {},
       "file_incorrect",
       true},
      {"hang", Killed(true, 0), {}, "hang", true},
      {"crash", Killed(false, 11), {}, "crash", true},
      {"abort exit code", Exited(134), {}, "crash", true},
      {"no JSON", Exited(1, "UPDATE FAILED"), {}, "no_result", true},
  };
  // A row with exit code 134 has no signal set; it is 128 + 6, the way a shell reports SIGABRT,
  // and is expected to count as a crash.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict verdict = Judge(c.end, c.uploads, mustSend);
    EXPECT_EQ(verdict.outcome, c.outcome);
    // Just the presence of a violation is compared; its wording is printed on a mismatch but not
    // tested.
    EXPECT_EQ(!verdict.violation.empty(), c.violation) << verdict.violation;
  }
}

}  // namespace
}  // namespace orvan::sweep
