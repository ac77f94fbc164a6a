// One device's update as `orvan-fwupdate update` runs it: the image checked as "Open" checks
// it, the wait for the device (detection cycles, as the dialog's), the run as "Start FW Update"
// does it, and what the command reports of it (the --json object). `update` runs one;
// `update-all` runs one per port, each with its own ToolState, View and thread.
//
// Threading: a DeviceUpdate is used by one thread at a time (its run has a thread of its own,
// which Run() waits for). DeviceUpdates share nothing but the image's check result, read only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/file_check.h"
#include "device_wait.h"
#include "ui/tool_state.h"
#include "ui/view.h"
#include "update/update_thread.h"

namespace orvan::cli {

struct UpdateOptions {
  std::string image;
  std::vector<std::string> ports;
  bool overwrite = false;
  double waitSeconds = 10.0;
  bool json = false;
  bool trace = false;
  std::string progress = "text";  // "text": the bar on standard error; "json": JSON lines

  bool ProgressAsJson() const { return progress == "json"; }
};

// What the command reports for a device, whichever step ended it.
struct Outcome {
  std::string result;                  // "completed", "failed", ... (the JSON result)
  std::optional<std::string> message;  // the text the dialog would show, if any
  std::vector<std::string> phases;
  int exitCode = 0;
  std::vector<std::string> sent;  // what the run reported sent
  // What the user should know beyond the result, in plain words: why nothing was sent, what
  // is wrong with the file, which program holds the port. `update` says each on standard
  // error after "orvan-fwupdate: "; `update-all` on the device's line.
  std::vector<std::string> notes;
};

// The device was not found because other programs hold its port: the outcome says so, not
// "not detected" nor the failure text's advice to reconnect the cable (exit 6).
Outcome PortInUse(const std::vector<std::string>& ports, const UpdateOptions& options);

// The object `update --json` prints (and the last line of --progress=json).
nlohmann::ordered_json ResultJson(const Outcome& outcome, const UpdateOptions& options,
                                  const std::optional<std::string>& port);

// IMAGE read whole once and checked in memory as "Open" checks it; every run sends these bytes,
// so every device gets the image that was checked, whatever happens to the file meanwhile.
struct ImageCheck {
  FileCheckResult check;
  std::optional<Outcome> refused;  // the image cannot be used: the command ends with this
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // the file's bytes as checked
};
// Says why on standard error when the image cannot be read (and, with machine output, when it
// is not valid: text output prints that message as the result).
ImageCheck CheckImage(const UpdateOptions& options);

// What every command says on standard error when IMAGE cannot be opened or read whole.
void SayImageUnreadable(const std::string& image, const std::string& reason);

// The outcome when no device answered.
Outcome NotDetected();

// The outcome when a stop came while waiting for the device (or devices): nothing was sent.
// `exitCode` tells which signal.
Outcome InterruptedWaiting(int exitCode, bool devices = false);

// The line that tells what an interrupted run sent and what not: "interrupted during Sub: Main
// sent whole, Sub partly sent, GPS and sound data not sent; update the device again".
std::string InterruptedLine(const UpdateReport& report);

class DeviceUpdate {
 public:
  // The tool state as "Open" leaves it after accepting the image; the port search tries
  // `ports` (empty: the system's list). `options` must outlive the DeviceUpdate.
  DeviceUpdate(const UpdateOptions& options, const ImageCheck& image,
               std::vector<std::string> ports);

  ToolState& State() { return state_; }

  // Detection cycles until the device's versions have been read or the deadline has passed.
  DeviceWaitResult WaitForDevice(View& view, std::chrono::steady_clock::time_point deadline);
  // The "Start FW Update" click and the run, to its end.
  Outcome Run(View& view);

  // The caller keeps the device's port from other programs with a PortHold on State().port
  // from before WaitForDevice() to the end of Run(): the port is closed and reopened between
  // the wait's version query and the run's phases.

 private:
  const UpdateOptions& options_;
  ToolState state_;
};

}  // namespace orvan::cli
