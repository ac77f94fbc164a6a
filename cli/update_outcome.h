// What `update` and `update-all` report of a device's update (worker/device_update.h): the
// result as the JSON names it, the message, the phases, the parts sent, the notes for the user
// and the exit code; and the options both commands take.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "image_signature_options.h"
#include "worker/checked_image.h"
#include "worker/device_update.h"

namespace orvan::cli {

struct UpdateOptions {
  std::string image;
  std::vector<std::string> ports;
  bool overwrite = false;
  double waitSeconds = 10.0;
  bool json = false;
  bool trace = false;
  std::string progress = "text";  // "text": the bar on standard error; "json": JSON lines
  bool watch = false;             // update-all --watch: a station, until Ctrl-C
  std::string log;                // --log FILE: a JSON line per device run; empty: none
  SignatureOptions signature;     // --key FILE, --signature FILE

  bool ProgressAsJson() const { return progress == "json"; }
};

// What the command reports for a device, whichever step ended it.
struct Outcome {
  std::optional<RunResult> kind;       // how the device's update ended, when it had begun
  std::string result;                  // "completed", "failed", ... (the JSON result)
  std::optional<std::string> message;  // the text the dialog would show, if any
  std::vector<std::string> phases;
  int exitCode = 0;
  PartSet sent;  // what the run reported sent
  // What the user should know beyond the result, in plain words: why nothing was sent, what
  // is wrong with the file, which program holds the port. `update` says each on standard
  // error after "orvan-fwupdate: "; `update-all` on the device's line.
  std::vector<std::string> notes;
  std::optional<RunFailure> failure;  // with "failed": where the run failed, when known
};

// The device was not found because other programs hold its port: the outcome says so, not
// "not detected" nor the failure text's advice to reconnect the cable (exit 6).
Outcome PortInUse(const std::vector<std::string>& ports, const UpdateOptions& options);

// The object `update --json` prints (and the last line of --progress=json).
nlohmann::ordered_json ResultJson(const Outcome& outcome, const UpdateOptions& options,
                                  const std::optional<std::string>& port);

// IMAGE read whole once and checked in memory as "Open" checks it (worker/checked_image.h),
// its signature checked over those bytes with the trusted key, when one is given.
struct ImageCheck {
  CheckedImage image;
  std::optional<Outcome> refused;  // the image cannot be used: the command ends with this
};
// Says why on standard error when the image cannot be read or its signature is not the key's
// (one line naming the image, the key's fingerprint and the reason: "signature_invalid",
// exit 7), and, with machine output, when it is not valid (text output prints that message
// as the result).
ImageCheck CheckImage(const UpdateOptions& options, const PublicKey* key);

// What every command says on standard error when IMAGE cannot be opened or read whole.
void SayImageUnreadable(const std::string& image, const std::string& reason);

// The outcome when no device answered.
Outcome NotDetected();

// The outcome when a stop came while waiting for the device (or devices): nothing was sent.
// `exitCode` tells which signal.
Outcome InterruptedWaiting(int exitCode, bool devices = false);

// An outcome of that kind: its JSON result and exit status from the one table (result_names.h).
Outcome OutcomeFor(RunResult kind);

// "Main", or "the sound data": the phase of a part, in the command's lines.
std::string PhaseOf(Part part);
// The parts' names in JSON ("main", ...), in the order a run sends them.
nlohmann::ordered_json PartsJson(const PartSet& parts);

// The line that tells what an interrupted run sent and what not: "interrupted during Sub: Main
// sent whole, Sub partly sent, GPS and sound data not sent; update the device again".
std::string InterruptedLine(const UpdateReport& report);

// What the command reports of a device whose wait found it, or found its port in use.
Outcome OutcomeOf(const DeviceRecord& record, const UpdateOptions& options);

}  // namespace orvan::cli
