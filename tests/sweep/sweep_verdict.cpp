/*
 * Judges one run from how the tool ended, what it printed and what the device received. The checks
 * go from coarse to fine, and the first that fails decides: hang, crash or unreadable result, then
 * a result at odds with the exit code, then a claim of completion that the uploads do not bear
 * out. An empty violation means the run kept the rule, even if the update failed.
 */
#include "sweep_verdict.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace orvan::sweep {

namespace {

constexpr std::string_view kCompletedText = "Update completed!";

// The exit codes of `update`: completed, failed, usage, bad image, wrong model, not detected.
bool IsKnownExit(int code) {
  return code == 0 || code == 1 || code == 2 || code == 3 || code == 4 || code == 5;
}

std::string UploadProblem(const sim::ReceivedUpload& upload) {
  if (!upload.endAcknowledged) {
    return upload.command + " was not taken: the device acknowledged no \"END\" for it (" +
           std::to_string(upload.data.size()) + " bytes received)";
  }
  // An upload that was never compared with the image counts as not whole.
  if (!upload.checkedAgainstImage || !upload.matchesImage) {
    return upload.command + " did not arrive whole: " + std::to_string(upload.data.size()) +
           " bytes differ from the image";
  }
  return "";
}

}  // namespace

Verdict Judge(const ToolEnd& end, const std::vector<sim::ReceivedUpload>& uploads,
              const std::vector<std::string>& mustSend) {
  Verdict verdict;
  if (end.timedOut) {
    return {"hang", "the tool did not end within its time limit"};
  }
  if (end.signal != 0) {
    return {"crash", "the tool was ended by signal " + std::to_string(end.signal)};
  }
  if (!IsKnownExit(end.exitCode)) {
    return {"crash", "the tool exited with code " + std::to_string(end.exitCode)};
  }
  // With exceptions turned off, bad JSON gives a discarded value, which is no object, so empty or
  // cut-off output ends as "no_result".
  const nlohmann::json result = nlohmann::json::parse(end.stdOut, nullptr, false);
  if (!result.is_object() || !result.contains("result") || !result["result"].is_string()) {
    return {"no_result", "the tool printed no JSON result"};
  }
  verdict.outcome = result["result"].get<std::string>();
  const bool completed = verdict.outcome == "completed";
  // Both directions count: "completed" with exit code 1 and another result with exit code 0 are
  // violations.
  if (completed != (end.exitCode == 0)) {
    verdict.violation =
        "result \"" + verdict.outcome + "\" with exit code " + std::to_string(end.exitCode);
    return verdict;
  }
  if (verdict.outcome == "file_incorrect" || verdict.outcome == "not_valid" ||
      verdict.outcome == "file_open_failed") {
    verdict.violation =
        "a fault of the device was reported as a bad image (" + verdict.outcome + ")";
    return verdict;
  }
  // A failure the tool admits is a valid end, so its uploads are not examined.
  if (!completed) {
    return verdict;
  }
  if (!result.contains("message") || result["message"] != kCompletedText) {
    verdict.violation = "completed without the text \"Update completed!\"";
    return verdict;
  }
  // Each upload must pass, even a repeated one: a KSU without an acknowledged "END" is a violation
  // although a later KSU arrived whole.
  for (const sim::ReceivedUpload& upload : uploads) {
    if (const std::string problem = UploadProblem(upload); !problem.empty()) {
      verdict.violation = "\"Update completed!\" although " + problem;
      return verdict;
    }
  }
  // The loop above finds nothing wrong with an empty list, so missing commands need their own
  // check.
  for (const std::string& command : mustSend) {
    const bool taken =
        std::any_of(uploads.begin(), uploads.end(),
                    [&](const sim::ReceivedUpload& u) { return u.command == command; });
    if (!taken) {
      verdict.violation = "\"Update completed!\" although " + command + " was never sent";
      return verdict;
    }
  }
  return verdict;
}

}  // namespace orvan::sweep
