// Where a failed update failed, as the command line tells it: the "failure" member of the JSON
// result and the line `update` says on standard error.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "protocol/engine_events.h"

namespace orvan::cli {

// {"phase": "sub", "step": "ready", "block": null, "device": "no_answer"}; "device" is null
// where the tool gave up for a reason of its own (the trailer's tag, a read of the image).
nlohmann::ordered_json FailureJson(const RunFailure& failure);

// "failed during Sub at RDY: the device did not answer".
std::string FailureLine(const RunFailure& failure);

}  // namespace orvan::cli
