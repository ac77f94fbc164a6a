// orvan-fwupdate update IMAGE: checks the image as "Open" does, waits for the device as the
// dialog's detection does, then runs the update as "Start FW Update" does, with the progress
// on standard error and the final message (or one JSON object) on standard output; or, with
// --progress=json, the progress as JSON lines on standard output, ending with the result.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/file_check.h"
#include "commands.h"
#include "device_wait.h"
#include "json_text.h"
#include "port_option.h"
#include "ports_hint.h"
#include "progress_events.h"
#include "ui/texts.h"
#include "ui/tool_state.h"
#include "update/update_runner.h"
#include "update_progress.h"
#include "update_trace.h"
#include "update_view.h"
#include "wait_option.h"

namespace orvan::cli {

namespace {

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

// What the command reports, whichever step ended it.
struct Outcome {
  std::string result;                  // "completed", "failed", ... (the JSON result)
  std::optional<std::string> message;  // the text the dialog would show, if any
  std::vector<std::string> phases;
  int exitCode = kExitOk;
  std::vector<std::string> sent;  // what the run reported sent
};

// The device was not found because other programs hold its port: say so, not "not detected"
// nor the failure text's advice to reconnect the cable.
Outcome PortInUse(const std::vector<std::string>& ports, const UpdateOptions& options) {
  const std::string words = PortsInUseText(ports);
  std::fprintf(stderr, "orvan-fwupdate: %s\n", words.c_str());
  // Under --json and --progress=json the words are the result's message; otherwise they were
  // printed just now.
  const bool machineOutput = options.json || options.ProgressAsJson();
  return {"port_in_use",
          machineOutput ? std::optional<std::string>(words) : std::nullopt,
          {},
          kExitPortInUse,
          {}};
}

Outcome FromReport(const UpdateReport& report, const UpdateOptions& options) {
  if (!report.portsInUse.empty()) {
    Outcome outcome = PortInUse(report.portsInUse, options);
    outcome.phases = report.phases;
    return outcome;
  }
  Outcome outcome;
  outcome.message = report.message;
  outcome.phases = report.phases;
  outcome.sent = report.sent;
  switch (report.result) {
    case UpdateReport::Result::Completed:
      outcome.result = "completed";
      outcome.exitCode = kExitOk;
      break;
    case UpdateReport::Result::Failed:
      outcome.result = "failed";
      outcome.exitCode = kExitUpdateFailed;
      break;
    case UpdateReport::Result::FileIncorrect:
      outcome.result = "file_incorrect";
      outcome.exitCode = kExitBadFile;
      break;
    case UpdateReport::Result::FileOpenFailed:
      outcome.result = "file_open_failed";
      outcome.exitCode = kExitBadFile;
      break;
    case UpdateReport::Result::ModelMismatch:
      outcome.result = "model_mismatch";
      outcome.exitCode = kExitModelMismatch;
      break;
  }
  return outcome;
}

// The result of one device's update as --json prints it (and the last line of --progress=json).
nlohmann::ordered_json ResultJson(const Outcome& outcome, const UpdateOptions& options,
                                  const std::optional<std::string>& port) {
  using Json = nlohmann::ordered_json;
  Json out;
  out["result"] = outcome.result;
  out["message"] = outcome.message ? Json(*outcome.message) : Json();
  out["phases"] = outcome.phases;
  out["sent"] = outcome.sent;
  out["port"] = port ? Json(*port) : Json();
  out["image"] = options.image;
  out["overwrite"] = options.overwrite;
  return out;
}

// --progress=json ends with the result as its last line; --json prints it as one object.
void PrintOutcome(const Outcome& outcome, const UpdateOptions& options,
                  const std::optional<std::string>& port, ProgressEvents& events) {
  if (options.ProgressAsJson()) {
    events.WriteResult(ResultJson(outcome, options, port));
  } else if (options.json) {
    std::printf("%s\n", JsonText(ResultJson(outcome, options, port), 2).c_str());
  } else if (outcome.message) {
    std::printf("%s\n", outcome.message->c_str());
  }
  std::fflush(stdout);
}

// "Main, Sub and sound data" for the parts "main", "sub", "sound".
std::string PartList(const std::vector<std::string>& parts) {
  std::string list;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      list += i + 1 == parts.size() ? " and " : ", ";
    }
    const std::string& part = parts[i];
    list += part == "main" ? "Main" : part == "sub" ? "Sub" : part == "gps" ? "GPS" : "sound data";
  }
  return list;
}

// "Update completed!" with nothing sent is no failure, but the user should know why.
void SayWhyNothingWasSent(const UpdateReport& report) {
  if (report.result != UpdateReport::Result::Completed || !report.sent.empty()) {
    return;
  }
  if (report.alreadyOnDevice.empty()) {
    std::fprintf(stderr,
                 "orvan-fwupdate: nothing was sent: the image holds no section and no sound "
                 "data\n");
  } else {
    std::fprintf(stderr,
                 "orvan-fwupdate: nothing was sent: the device already runs the versions of the "
                 "image's %s (--overwrite sends them all the same)\n",
                 PartList(report.alreadyOnDevice).c_str());
  }
}

int RunUpdate(const UpdateOptions& options) {
  std::optional<std::string> devicePort;
  // The views: the bar on standard error, or the JSON lines on standard output.
  // Trace lines and a bar redrawn in place would garble each other: trace gets plain lines.
  ProgressDisplay display(stderr, IsTerminal(stderr) && !options.trace);
  UpdateView updateView(options.ProgressAsJson() ? nullptr : &display, options.overwrite);
  JsonLines lines(stdout);
  ProgressEvents events(updateView, lines);
  View& view = options.ProgressAsJson() ? static_cast<View&>(events) : updateView;
  const bool machineOutput = options.json || options.ProgressAsJson();

  const FileCheckResult check = CheckImageFile(options.image, CheckFlavour::OpenChoice);
  if (!check.opened) {
    std::fprintf(stderr, "orvan-fwupdate: cannot open image file \"%s\": %s\n",
                 options.image.c_str(), check.openError.c_str());
    PrintOutcome({"file_open_failed", std::nullopt, {}, kExitBadFile, {}}, options, devicePort,
                 events);
    return kExitBadFile;
  }
  if (!check.valid) {
    const std::string message(text::kNotCorrectFile);
    if (machineOutput) {
      std::fprintf(stderr, "%s\n", message.c_str());
    }
    PrintOutcome({"not_valid", message, {}, kExitBadFile, {}}, options, devicePort, events);
    return kExitBadFile;
  }

  // What the "Open" choice stores when it accepts a file.
  ToolState state;
  state.filePath = options.image;
  state.fileName = std::filesystem::path(options.image).filename().string();
  StoreCheckedValues(check, state);
  state.port.SetExplicitPorts(options.ports);
  StreamTrace trace(stderr);
  if (options.ProgressAsJson()) {
    events.SetNextTrace(options.trace ? &trace : nullptr);
    state.port.SetTrace(&events);  // counts the bytes sent
  } else if (options.trace) {
    state.port.SetTrace(&trace);
  }

  // The device's port is kept from other programs from the search that finds the device to
  // the end of the run, across the wait's version query and the run's phases.
  PortHold hold(state.port);
  const DeviceWaitResult wait = WaitForDevice(state, view, options.waitSeconds);
  if (!wait.portsInUse.empty()) {
    const Outcome outcome = PortInUse(wait.portsInUse, options);
    PrintOutcome(outcome, options, devicePort, events);
    return outcome.exitCode;
  }
  if (!wait.detected) {
    std::fprintf(stderr, "orvan-fwupdate: device not detected within %g s\n", options.waitSeconds);
    if (wait.portProblem) {
      std::fprintf(stderr, "%s\n", wait.portProblem->c_str());
    }
    std::fprintf(stderr, "%s\n", PortsProbeHint(options.ports).c_str());
    PrintOutcome({"not_detected", std::nullopt, {}, kExitNotDetected, {}}, options, devicePort,
                 events);
    return kExitNotDetected;
  }
  devicePort = wait.port;
  events.SetPort(devicePort);
  std::fprintf(stderr, "Device detected%s%s\n", wait.port ? " on " : "",
               wait.port ? wait.port->c_str() : "");

  std::optional<UpdateReport> report;
  {
    UpdateRunner runner(state, view);
    runner.OnStartFwUpdate();
    report = runner.Wait();
  }
  updateView.FinishProgress();
  hold.End();
  if (report) {
    SayWhyNothingWasSent(*report);
    if (!report->fileFault.empty()) {
      std::fprintf(stderr, "orvan-fwupdate: %s: %s\n",
                   report->sent.empty() ? "nothing was sent" : "file incorrect",
                   report->fileFault.c_str());
    }
  }
  const Outcome outcome = report ? FromReport(*report, options)
                                 : Outcome{"failed", std::nullopt, {}, kExitUpdateFailed, {}};
  PrintOutcome(outcome, options, devicePort, events);
  return outcome.exitCode;
}

}  // namespace

void AddUpdateCommand(CLI::App& app, int* exitCode) {
  auto options = std::make_shared<UpdateOptions>();
  auto* command = app.add_subcommand(
      "update",
      "Check IMAGE as \"Open\" does, wait for the device and update it as \"Start FW Update\" "
      "does.\nBefore anything is sent, every trailer a later phase checks is read: a file that "
      "cannot be\nsent whole ends with \"File incorrect!\" and leaves the device as it was.\n"
      "Exit codes: 0 completed, 1 update failed, 3 bad image file (also one that cannot be "
      "opened,\nor is not a regular file, such as a FIFO), 4 wrong model, 5 device not "
      "detected,\n6 port in use by another program (named where the system shows it; nothing "
      "was written\nto the device), 2 usage error.\n"
      "From the search that finds the device to the end of the run, the port is kept from\n"
      "other programs, this one's other copies and the dialog among them.");
  command->add_option("IMAGE", options->image, "firmware image file (*.bin)")->required();
  AddPortOption(*command, options->ports,
                "serial port to search (repeatable); replaces the system's list");
  command->add_flag("--overwrite", options->overwrite,
                    "send every section and the sound data whatever the versions "
                    "(\"FW Overwrite\")");
  AddWaitOption(*command, options->waitSeconds,
                "seconds to wait for the device to be detected (default 10)");
  command->add_flag("--json", options->json,
                    std::string("print one JSON object with the result at the end: result, "
                                "message, phases (the status texts shown), sent (the parts "
                                "that went to the device: \"main\", \"sub\", \"gps\", "
                                "\"sound\"; [] when nothing was sent, which standard error "
                                "then explains), port, image, overwrite. ") +
                        kJsonTextHelp);
  command
      ->add_option("--progress", options->progress,
                   std::string("how to show the progress: text (a bar on standard error, the "
                               "default) or\njson (one JSON object per line on standard "
                               "output: phase_start, progress\nand phase_end events, then the "
                               "result as --json gives it, on one line). ") +
                       kJsonTextHelp)
      ->check(CLI::IsMember({"text", "json"}));
  command->add_flag("--trace", options->trace,
                    "log every byte sent and received, with a time stamp, on standard error");
  command->callback([options, exitCode] { *exitCode = RunUpdate(*options); });
}

}  // namespace orvan::cli
