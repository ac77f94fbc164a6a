// orvan-fwupdate update IMAGE: checks the image as "Open" does, waits for the device as the
// dialog's detection does, then runs the update as "Start FW Update" does (all of it the
// worker's DeviceUpdate, worker/device_update.h), with the progress
// on standard error and the final message (or one JSON object) on standard output; or, with
// --progress=json, the progress as JSON lines on standard output, ending with the result.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "failure_place.h"
#include "forwarding_observer.h"
#include "interrupt_watch.h"
#include "json_text.h"
#include "port_option.h"
#include "ports_hint.h"
#include "progress_events.h"
#include "text_progress.h"
#include "update_log.h"
#include "update_outcome.h"
#include "update_progress.h"
#include "update_trace.h"
#include "wait_option.h"
#include "worker/device_update.h"

namespace orvan::cli {

namespace {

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

// Why nothing was sent, what is wrong with the file, who holds the port.
void SayNotes(const Outcome& outcome) {
  for (const std::string& note : outcome.notes) {
    std::fprintf(stderr, "orvan-fwupdate: %s\n", note.c_str());
  }
}

// The device's events go to the bar (or the JSON lines); when it is found, standard error says
// where and the JSON lines name its port from then on.
class UpdateObserver : public ForwardingObserver {
 public:
  UpdateObserver(EngineEvents& progress, ProgressEvents& events, ByteTrace* trace)
      : ForwardingObserver(progress), events_(events), trace_(trace) {}

  void OnDeviceFound(const DeviceInfo& device) override {
    events_.SetPort(device.port);
    std::fprintf(stderr, "Device detected on %s\n", device.port.c_str());
  }
  ByteTrace* PortTrace() override { return trace_; }

 private:
  ProgressEvents& events_;
  ByteTrace* trace_;
};

int RunUpdate(const UpdateOptions& options) {
  // The progress: the bar on standard error, or the JSON lines on standard output.
  // Trace lines and a bar redrawn in place would garble each other: trace gets plain lines.
  ProgressDisplay display(stderr, IsTerminal(stderr) && !options.trace);
  TextProgress text(options.ProgressAsJson() ? nullptr : &display);
  JsonLines lines(stdout);
  ProgressEvents events(lines);

  std::unique_ptr<AppendLog> logFile;
  if (!OpenLogFile(options.log, logFile)) {
    return kExitUsage;
  }
  std::optional<PublicKey> key;
  if (!LoadTrustedKey(options.signature, key)) {
    return kExitUsage;
  }
  const ImageCheck image = CheckImage(options, key ? &*key : nullptr);
  if (image.refused) {
    PrintOutcome(*image.refused, options, std::nullopt, events);
    return image.refused->exitCode;
  }
  std::optional<UpdateLog> log;
  if (logFile) {
    log.emplace(std::move(logFile), "update", image.image, options.overwrite);
  }

  // Declared before the device: its port reports its last close to the trace when it is
  // destroyed, so the trace must outlive it.
  StreamTrace trace(stderr);
  ByteTrace* portTrace = options.trace ? &trace : nullptr;
  if (options.ProgressAsJson()) {
    events.SetNextTrace(portTrace);
    portTrace = &events;  // counts the bytes sent
  }
  UpdateObserver observer(options.ProgressAsJson() ? static_cast<EngineEvents&>(events) : text,
                          events, portTrace);
  DeviceUpdate device(image.image, options.ports, options.overwrite);
  // Ctrl-C, SIGTERM, SIGHUP: the wait ends, or the run stops between blocks; the port is
  // closed and let go as at any end, and the result says what was sent.
  InterruptWatch interrupts([&device] { device.RequestStop(); });

  // The device's port is kept from other programs from the search that finds the device to
  // the end of the run, across the wait's version query and the run's phases.
  const DeviceRecord record = device.Update(observer, WaitDeadline(options.waitSeconds));
  // Every end of the wait or the run is a device run of the log.
  const auto logged = [&](const Outcome& outcome) {
    if (log) {
      log->Write(record, outcome);
    }
  };
  const DeviceWaitResult& wait = record.wait;
  if (wait.interrupted) {
    const Outcome outcome = InterruptedWaiting(interrupts.ExitCode());
    logged(outcome);
    PrintOutcome(outcome, options, std::nullopt, events);
    return outcome.exitCode;
  }
  if (!wait.portsInUse.empty()) {
    const Outcome outcome = PortInUse(wait.portsInUse, options);
    SayNotes(outcome);
    logged(outcome);
    PrintOutcome(outcome, options, std::nullopt, events);
    return outcome.exitCode;
  }
  if (!wait.detected) {
    std::fprintf(stderr, "orvan-fwupdate: device not detected within %g s\n", options.waitSeconds);
    if (wait.portProblem) {
      std::fprintf(stderr, "%s\n", wait.portProblem->c_str());
    }
    std::fprintf(stderr, "%s\n", PortsProbeHint(options.ports).c_str());
    logged(NotDetected());
    PrintOutcome(NotDetected(), options, std::nullopt, events);
    return kExitNotDetected;
  }

  Outcome outcome = OutcomeOf(record, options);
  if (outcome.kind == RunResult::Interrupted && interrupts.ExitCode() != 0) {
    outcome.exitCode = interrupts.ExitCode();
  }
  text.FinishProgress();
  SayNotes(outcome);
  // Text output says where a failed run failed; the JSON carries it as a member.
  if (outcome.failure && !options.json && !options.ProgressAsJson()) {
    std::fprintf(stderr, "orvan-fwupdate: %s\n", FailureLine(*outcome.failure).c_str());
  }
  // A version the closing query reads that is not the image's changes neither the result nor
  // the exit code: the device took every part whole, but should be looked at.
  for (const std::string& line : MismatchLines(record, image.image)) {
    std::fprintf(stderr, "orvan-fwupdate: %s\n", line.c_str());
  }
  logged(outcome);
  PrintOutcome(outcome, options, wait.port, events);
  return outcome.exitCode;
}

}  // namespace

void AddUpdateCommand(CLI::App& app, int* exitCode) {
  auto options = std::make_shared<UpdateOptions>();
  auto* command = app.add_subcommand(
      "update",
      "Check IMAGE as \"Open\" does, wait for the device and update it as \"Start FW Update\" "
      "does.\nIMAGE is read whole once: the device gets the bytes that were checked, whatever "
      "becomes of\nthe file meanwhile. Before anything is sent, every trailer a later phase "
      "checks is read: a\nfile that cannot be sent whole ends with \"File incorrect!\" and "
      "leaves the device as it was.\n"
      "Exit codes: 0 completed, 1 update failed, 3 bad image file (also one that cannot be "
      "opened,\nis larger than 512 MiB or is not a regular file, such as a FIFO), 4 wrong "
      "model, 5 device\nnot detected, 6 port in use by another program (named where the system "
      "shows it;\nnothing was written to the device), 7 signature not valid (with --key: nothing "
      "was sent),\n2 usage error (also a --log FILE that cannot be opened, a --key FILE that "
      "holds no key\nthis tool takes), 130/143/129 interrupted by SIGINT (Ctrl-C), SIGTERM or "
      "SIGHUP: the\nrun stops between blocks, lets the port go and says what was sent whole, "
      "what partly\nand what not (a second Ctrl-C ends at once).\n"
      "When the closing version query reports, for a part that was sent, a version other than "
      "the\nimage's, standard error says so; the result and the exit code stay as they are.\n"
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
  AddLogOption(*command, options->log);
  AddSignatureOptions(*command, options->signature);
  command->add_flag("--trace", options->trace,
                    "log every byte sent and received, with a time stamp, on standard error");
  command->callback([options, exitCode] { *exitCode = RunUpdate(*options); });
}

}  // namespace orvan::cli
