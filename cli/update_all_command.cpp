// orvan-fwupdate update-all IMAGE: checks the image once, watches the ports for --wait
// seconds and updates every device that answers there, each on its own port and worker thread
// (worker/fleet_update.h), as `update` would update it alone; then shows a table of the devices
// (or a JSON array).
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "commands.h"
#include "device_output.h"
#include "interrupt_watch.h"
#include "json_text.h"
#include "port_option.h"
#include "ports_hint.h"
#include "progress_board.h"
#include "progress_events.h"
#include "station_count.h"
#include "update_all_report.h"
#include "update_log.h"
#include "update_outcome.h"
#include "update_progress.h"
#include "wait_option.h"
#include "worker/fleet_update.h"

namespace orvan::cli {

namespace {

// The run ended before any device (a bad image, no device): what `update` prints then, as the
// one result of the output's form.
void PrintEarlyEnd(const Outcome& outcome, const UpdateOptions& options, JsonLines& lines) {
  if (options.ProgressAsJson()) {
    ProgressEvents events(lines);
    events.WriteResult(ResultJson(outcome, options, std::nullopt));
  } else if (options.json) {
    const auto array = nlohmann::ordered_json::array({ResultJson(outcome, options, std::nullopt)});
    std::printf("%s\n", JsonText(array, 2).c_str());
  } else if (outcome.message) {
    std::printf("%s\n", outcome.message->c_str());
  }
  std::fflush(stdout);
}

void ReportNoDevice(const UpdateOptions& options, const std::vector<DeviceRecord>& records) {
  std::fprintf(stderr, "orvan-fwupdate: no device detected within %g s\n", options.waitSeconds);
  for (const DeviceRecord& record : records) {
    if (record.wait.portProblem) {
      std::fprintf(stderr, "%s\n", record.wait.portProblem->c_str());
    }
  }
  std::fprintf(stderr, "%s\n", PortsProbeHint(options.ports).c_str());
}

void PrintRecords(const std::vector<DeviceRow>& records, const UpdateOptions& options) {
  if (options.ProgressAsJson()) {
    return;  // each device's result line went out when its run ended
  }
  if (options.json) {
    auto array = nlohmann::ordered_json::array();
    for (const DeviceRow& record : records) {
      array.push_back(ResultJson(record.outcome, options, record.port));
    }
    std::printf("%s\n", JsonText(array, 2).c_str());
  } else {
    std::printf("%s", ResultTable(records).c_str());
  }
  std::fflush(stdout);
}

std::unique_ptr<ProgressBoard> BoardFor(const UpdateOptions& options) {
  if (!options.ProgressAsJson() && IsTerminal(stderr)) {
    return std::make_unique<ProgressBoard>(stderr, TerminalColumns(stderr));
  }
  return nullptr;
}

// --watch: every device plugged in is updated once per plug until a signal ends the station;
// then the table of every run since the start, and the exit code of all of them.
int RunStation(const UpdateOptions& options, const CheckedImage& image, JsonLines& lines,
               UpdateLog* log) {
  const std::unique_ptr<ProgressBoard> board = BoardFor(options);
  StationCount count(board.get(), stderr);
  const SessionOutputs outputs{options, board.get(), lines, &count, &image, log};
  // The runs under way, one per port; a run's output goes when its run has ended, so a station
  // keeps no more than its rows.
  std::map<std::string, std::unique_ptr<DeviceOutput>> running;
  std::vector<DeviceRow> rows;  // every run's row, in the order the runs ended
  FleetUpdate fleet(image, options.ports, options.overwrite);
  // Ctrl-C, SIGTERM, SIGHUP: the station's normal end. The watch ends, every run under way
  // stops between blocks, and the table shows every run.
  InterruptWatch interrupts([&fleet] { fleet.RequestStop(); });
  count.Show();
  FleetUpdate::StationEvents events;
  events.observerFor = [&](const std::string& port) -> DeviceObserver& {
    auto& output = running[port];
    output = std::make_unique<DeviceOutput>(port, outputs);
    return *output;
  };
  events.runEnded = [&](const std::string& port, const DeviceRecord&) {
    const auto output = running.find(port);
    if (output->second->Row()) {
      rows.push_back(*output->second->Row());
    }
    running.erase(output);
  };
  events.portGone = [&count](const std::string& port) { count.PortGone(port); };
  fleet.RunStation(events);
  // Ctrl-C is the station's normal end: the exit code is the runs'. SIGTERM and SIGHUP (a
  // service manager stopping it, its terminal gone) are told by their own codes, 143 and 129,
  // whatever the runs were (the table and the log tell those).
  const int signalExit = interrupts.ExitCode();
  const int stoppedBy = signalExit == kExitInterrupted ? 0 : signalExit;
  if (rows.empty()) {
    std::fprintf(stderr, "orvan-fwupdate: no device was updated\n");
    PrintEarlyEnd(NotDetected(), options, lines);
    return stoppedBy != 0 ? stoppedBy : kExitNotDetected;
  }
  PrintRecords(rows, options);
  return stoppedBy != 0 ? stoppedBy : UpdateAllExitCode(rows);
}

int RunUpdateAll(const UpdateOptions& options) {
  JsonLines lines(stdout);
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
    PrintEarlyEnd(*image.refused, options, lines);
    return image.refused->exitCode;
  }
  std::optional<UpdateLog> log;
  if (logFile) {
    log.emplace(std::move(logFile), "update-all", image.image, options.overwrite);
  }
  if (options.watch) {
    return RunStation(options, image.image, lines, log ? &*log : nullptr);
  }

  const std::unique_ptr<ProgressBoard> board = BoardFor(options);
  const SessionOutputs outputs{options, board.get(),  lines,
                               nullptr, &image.image, log ? &*log : nullptr};

  // Every port gets its worker as soon as it is there; a worker waits for its device until the
  // watch ends, so a device plugged in meanwhile is still taken. The devices' outputs outlive
  // the workers: a port still open reports its close to its trace.
  std::vector<std::unique_ptr<DeviceOutput>> devices;  // added on this thread only
  FleetUpdate fleet(image.image, options.ports, options.overwrite);
  // Ctrl-C, SIGTERM, SIGHUP: the watch ends, every worker stops (its wait at once, its run
  // between blocks) and the table shows what each device got.
  InterruptWatch interrupts([&fleet] { fleet.RequestStop(); });
  const std::vector<DeviceRecord> records =
      fleet.Run(WaitDeadline(options.waitSeconds), [&](const std::string& port) -> DeviceObserver& {
        devices.push_back(std::make_unique<DeviceOutput>(port, outputs));
        return *devices.back();
      });
  std::vector<DeviceRow> rows;
  for (const auto& device : devices) {
    if (device->Row()) {
      rows.push_back(*device->Row());
    }
  }

  // Each worker has ended: no interrupt reaches them any more.
  const int interruptedExit = interrupts.ExitCode();
  if (rows.empty() && interruptedExit != 0) {
    PrintEarlyEnd(InterruptedWaiting(interruptedExit, true), options, lines);
    return interruptedExit;
  }
  if (rows.empty()) {
    ReportNoDevice(options, records);
    PrintEarlyEnd(NotDetected(), options, lines);
    return kExitNotDetected;
  }
  PrintRecords(rows, options);
  return interruptedExit != 0 ? interruptedExit : UpdateAllExitCode(rows);
}

}  // namespace

void AddUpdateAllCommand(CLI::App& app, int* exitCode) {
  auto options = std::make_shared<UpdateOptions>();
  auto* command = app.add_subcommand(
      "update-all",
      "Check IMAGE once, watch the serial ports for --wait seconds and update every device\n"
      "that answers on one of them, all at once: each device on its own port (its searches\n"
      "try that port alone) and gets exactly what `update` would give it. A device that\n"
      "fails does not disturb the others; a device plugged in while the ports are watched\n"
      "is taken; each port is taken once, so a device is never updated twice in one call.\n"
      "Progress goes to standard error: on a terminal one line per device, redrawn in\n"
      "place; otherwise one line per device and event, prefixed with the port. At the end\n"
      "a table on standard output: port, model, versions before and after (Main/Sub/GPS),\n"
      "result and time of each device.\n"
      "From the search that finds a device to the end of its run, its port is kept from\n"
      "other programs (this one's other copies and the dialog among them); a port that\n"
      "another program holds is not taken: its line and its row in the table say it is in\n"
      "use (and by what program, where the system shows it); nothing is written to it.\n"
      "Before the first byte goes to a device, every trailer a later phase checks is read: a\n"
      "file that cannot be sent whole ends with \"File incorrect!\" and leaves it as it was.\n"
      "Exit codes: 0 every device completed, 1 a device failed (or devices and ports ended\n"
      "in different ways, a port in use beside devices updated among them), 3 bad image file\n"
      "(also one that cannot be opened, is larger than 512 MiB or is not a regular file, such\n"
      "as a FIFO; or every device found the image incorrect), 4 every device is of another\n"
      "model, 5 no device detected, 6 no device detected but ports in use by another program,\n"
      "7 signature not valid (with --key: no device was touched), 2 usage error (also a --log\n"
      "FILE that cannot be opened, a --key FILE that holds no key this tool takes),\n"
      "130/143/129 interrupted by SIGINT (Ctrl-C), SIGTERM or SIGHUP: the watch ends, every\n"
      "run stops between blocks and lets its port go, and the table (or JSON) shows each\n"
      "device's row, \"interrupted\" with what was sent (a second Ctrl-C ends at once).\n"
      "When a device's closing version query reports, for a part that was sent, a version other\n"
      "than the image's, its line says so; the result and the exit code stay as they are.\n"
      "With --watch: an update station that goes on until Ctrl-C (see --watch).");
  command->add_option("IMAGE", options->image, "firmware image file (*.bin)")->required();
  AddPortOption(*command, options->ports,
                "serial port to watch (repeatable); replaces the system's list. With\n"
                "ports named, the watch for new ports ends once all of them are there");
  command->add_flag("--overwrite", options->overwrite,
                    "send every section and the sound data whatever the versions "
                    "(\"FW Overwrite\")");
  CLI::Option* wait =
      AddWaitOption(*command, options->waitSeconds,
                    "seconds to watch the ports for devices (default 10); a device found in\n"
                    "that time is updated to the end");
  command
      ->add_flag("--watch", options->watch,
                 "station mode: keep watching after the first devices are done, until Ctrl-C\n"
                 "(or SIGTERM, SIGHUP). Every device plugged in is updated once per plug: a\n"
                 "port gets a run when it appears, and another only after it has gone away and\n"
                 "come back (a local port while its device node exists; a remote port is\n"
                 "looked at every 2 s but during its run: it is there when the server has the\n"
                 "device open, and gone when nothing listens or the server cannot open the\n"
                 "device; the look sends the device nothing). A device that failed is tried\n"
                 "again when it comes back. A port that another program holds is waited for\n"
                 "(one line when it is taken, one when it is free), not reported in use; it\n"
                 "gets a port_in_use row only if still held at the end. On a terminal each port\n"
                 "keeps one line (its next run reuses it) under which a line counts the runs\n"
                 "completed, failed and under way; otherwise a line per event, and the count\n"
                 "after each run. Ctrl-C is the normal end: the runs under way stop between\n"
                 "blocks, the table (or JSON) shows every run since the start (a port updated\n"
                 "twice has two rows) and the exit code is the one update-all gives for all the\n"
                 "runs, not 130: 0 every run completed, 1 one failed (or the runs ended in\n"
                 "different ways, a run cut short by the Ctrl-C beside completed ones among\n"
                 "them), 130 every run was cut short, 5 no device was updated. --wait does not\n"
                 "apply: a usage error with --watch")
      ->excludes(wait);
  command->add_flag("--json", options->json,
                    std::string("print a JSON array at the end instead of the table: for each "
                                "device (and each\nport in use) the object `update --json` "
                                "prints (with its port, and \"sent\"); with\nno device (or a "
                                "bad image) an array of the one object `update --json` prints "
                                "then. ") +
                        kJsonTextHelp);
  command
      ->add_option("--progress", options->progress,
                   std::string("how to show the progress: text (the default) or json (the "
                               "JSON lines of\n`update --progress=json` on standard output, "
                               "each naming its device's\nport; each device's result line "
                               "comes when its run ends). ") +
                       kJsonTextHelp)
      ->check(CLI::IsMember({"text", "json"}));
  AddLogOption(*command, options->log);
  AddSignatureOptions(*command, options->signature);
  command->callback([options, exitCode] { *exitCode = RunUpdateAll(*options); });
}

}  // namespace orvan::cli
