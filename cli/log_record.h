// One line of the log that `update --log` and `update-all --log` keep: a JSON object per device
// run that ended (every result or table row the command reports of a device), with where and
// when it ran, what image it sent, the device's versions before and after, the result and its
// duration.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "serial/port_description.h"
#include "update_outcome.h"
#include "worker/checked_image.h"
#include "worker/closing_versions.h"
#include "worker/device_update.h"

namespace orvan::cli {

// What every record of one command shares.
struct LogContext {
  std::string command;  // "update", "update-all"
  std::string host;
  const CheckedImage& image;
  bool overwrite = false;
};

// One device run's end.
struct LogRun {
  const DeviceRecord& record;
  const Outcome& outcome;
  std::optional<PortDescription> port;  // what the system says of record.port, if it has one
  std::chrono::system_clock::time_point ended;
};

// The record; JsonText(record) is its line.
nlohmann::ordered_json LogRecordJson(const LogContext& context, const LogRun& run);

// ISO 8601 in UTC to the millisecond: "2026-03-04T05:06:07.089Z".
std::string UtcTimeText(std::chrono::system_clock::time_point time);

// "after the update the device reports Sub 1.04, the image has 1.05".
std::string MismatchLine(const VersionMismatch& mismatch);

// The line of each version of a part sent that the closing query did not confirm (none when
// there was no closing query).
std::vector<std::string> MismatchLines(const DeviceRecord& record, const CheckedImage& image);

}  // namespace orvan::cli
