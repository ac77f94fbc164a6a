// What `update-all` reports at its end: one row per device that answered, shown as a table
// (port, model, versions before and after, result, time), and the command's exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "update_outcome.h"
#include "worker/device_update.h"

namespace orvan::cli {

// The device's model and Main, Sub and GPS versions as the dialog's labels show them.
struct DeviceVersions {
  std::string model, main, sub, gps;

  static DeviceVersions Of(const DeviceInfo& device);
  std::string Text() const;  // "1.00/1.00/1.00" (Main/Sub/GPS)
};

struct DeviceRow {
  std::string port;
  std::optional<DeviceVersions> before;  // none: the port was in use by another program
  std::optional<DeviceVersions> after;   // read by the closing version query of a completed run
  Outcome outcome;
  double seconds = 0;  // from the Start of its run to the run's end
};

// The first line of the outcome's message (the result when there is none), with the time,
// then the outcome's notes; for a port in use, just the words that say so.
std::string ResultLine(const DeviceRow& record);

std::string ResultTable(const std::vector<DeviceRow>& records);

// 0 when every device completed, the code `update` gives when all ended the same other way
// (6 when every port was in use by another program), else 1; 5 when no device answered.
int UpdateAllExitCode(const std::vector<DeviceRow>& records);

}  // namespace orvan::cli
