// How the command line names each way a device's update can end: the JSON result and the exit
// status, one row per RunResult, written once. The text output, the JSON, the progress lines,
// the log record and the station's counts all read it.
#pragma once

#include <string_view>

#include "commands.h"
#include "protocol/engine_events.h"

namespace orvan::cli {

struct ResultName {
  RunResult result;
  std::string_view json;  // the "result" member
  int exitCode;
};

inline constexpr ResultName kResultNames[] = {
    {RunResult::Completed, "completed", kExitOk},
    {RunResult::Failed, "failed", kExitUpdateFailed},
    {RunResult::FileIncorrect, "file_incorrect", kExitBadFile},
    {RunResult::FileOpenFailed, "file_open_failed", kExitBadFile},
    {RunResult::ModelMismatch, "model_mismatch", kExitModelMismatch},
    {RunResult::SignatureInvalid, "signature_invalid", kExitSignatureInvalid},
    {RunResult::NotDetected, "not_detected", kExitNotDetected},
    {RunResult::PortInUse, "port_in_use", kExitPortInUse},
    {RunResult::Interrupted, "interrupted", kExitInterrupted},
};

constexpr const ResultName& NameOf(RunResult result) {
  for (const ResultName& row : kResultNames) {
    if (row.result == result) {
      return row;
    }
  }
  return kResultNames[1];  // not reached: every result has its row (checked below)
}

static_assert([] {
  int index = 0;
  for (const ResultName& row : kResultNames) {
    if (static_cast<int>(row.result) != index++) {
      return false;
    }
  }
  return index == static_cast<int>(RunResult::Interrupted) + 1;
}());

}  // namespace orvan::cli
