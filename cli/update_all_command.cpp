// orvan-fwupdate update-all IMAGE: checks the image once, watches the ports for --wait
// seconds and updates every device that answers there, each on its own port and thread, as
// `update` would update it alone; then shows a table of the devices (or a JSON array).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "commands.h"
#include "device_session.h"
#include "device_update.h"
#include "interrupt_watch.h"
#include "json_text.h"
#include "port_option.h"
#include "port_watch.h"
#include "ports_hint.h"
#include "progress_board.h"
#include "progress_events.h"
#include "ui/stop_request.h"
#include "update_all_report.h"
#include "update_progress.h"
#include "update_view.h"
#include "wait_option.h"

namespace orvan::cli {

namespace {

constexpr auto kWatchPause = std::chrono::milliseconds(200);  // as the detection's cycle

// The run ended before any device (a bad image, no device): what `update` prints then, as the
// one result of the output's form.
void PrintEarlyEnd(const Outcome& outcome, const UpdateOptions& options, JsonLines& lines) {
  if (options.ProgressAsJson()) {
    UpdateView quiet(nullptr, options.overwrite);
    ProgressEvents events(quiet, lines);
    events.WriteResult(ResultJson(outcome, options, std::nullopt));
  } else if (options.json) {
    const auto array = nlohmann::ordered_json::array({ResultJson(outcome, options, std::nullopt)});
    std::printf("%s\n", JsonText(array, 2).c_str());
  } else if (outcome.message) {
    std::printf("%s\n", outcome.message->c_str());
  }
  std::fflush(stdout);
}

void ReportNoDevice(const UpdateOptions& options,
                    const std::vector<std::unique_ptr<DeviceSession>>& sessions) {
  std::fprintf(stderr, "orvan-fwupdate: no device detected within %g s\n", options.waitSeconds);
  for (const auto& session : sessions) {
    if (session->PortProblem()) {
      std::fprintf(stderr, "%s\n", session->PortProblem()->c_str());
    }
  }
  std::fprintf(stderr, "%s\n", PortsProbeHint(options.ports).c_str());
}

void PrintRecords(const std::vector<DeviceRecord>& records, const UpdateOptions& options) {
  if (options.ProgressAsJson()) {
    return;  // each device's result line went out when its run ended
  }
  if (options.json) {
    auto array = nlohmann::ordered_json::array();
    for (const DeviceRecord& record : records) {
      array.push_back(ResultJson(record.outcome, options, record.port));
    }
    std::printf("%s\n", JsonText(array, 2).c_str());
  } else {
    std::printf("%s", ResultTable(records).c_str());
  }
  std::fflush(stdout);
}

int RunUpdateAll(const UpdateOptions& options) {
  JsonLines lines(stdout);
  const ImageCheck image = CheckImage(options);
  if (image.refused) {
    PrintEarlyEnd(*image.refused, options, lines);
    return image.refused->exitCode;
  }

  std::unique_ptr<ProgressBoard> board;
  if (!options.ProgressAsJson() && IsTerminal(stderr)) {
    board = std::make_unique<ProgressBoard>(stderr, TerminalColumns(stderr));
  }
  const SessionOutputs outputs{options, board.get(), lines};

  // Every port gets its session as soon as it is there; a session waits for its device until
  // the watch ends, so a device plugged in meanwhile is still taken.
  const auto watchEnd = WaitDeadline(options.waitSeconds);
  PortWatch watch(options.ports);
  std::vector<std::unique_ptr<DeviceSession>> sessions;
  // Ctrl-C, SIGTERM, SIGHUP: the watch ends, every session stops (its wait at once, its run
  // between blocks) and the table shows what each device got.
  StopRequest stop;
  std::mutex sessionsMutex;  // the sessions as the interrupt sees them
  InterruptWatch interrupts([&] {
    std::lock_guard lock(sessionsMutex);
    stop.Request();
    for (const auto& session : sessions) {
      session->RequestStop();
    }
  });
  for (;;) {
    {
      std::lock_guard lock(sessionsMutex);
      if (stop.Requested()) {
        break;
      }
      for (const std::string& port : watch.TakeNewPorts()) {
        sessions.push_back(std::make_unique<DeviceSession>(port, image, outputs));
        sessions.back()->Start(watchEnd);
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (watch.AllTaken() || now >= watchEnd) {
      break;
    }
    stop.WaitFor(std::min<std::chrono::steady_clock::duration>(watchEnd - now, kWatchPause));
  }

  std::vector<DeviceRecord> records;
  for (const auto& session : sessions) {
    session->Join();
    if (session->Record()) {
      records.push_back(*session->Record());
    }
  }
  // Each session has ended: no interrupt reaches them any more.
  const int interruptedExit = interrupts.ExitCode();
  if (records.empty() && interruptedExit != 0) {
    PrintEarlyEnd(InterruptedWaiting(interruptedExit, true), options, lines);
    return interruptedExit;
  }
  if (records.empty()) {
    ReportNoDevice(options, sessions);
    PrintEarlyEnd(NotDetected(), options, lines);
    return kExitNotDetected;
  }
  PrintRecords(records, options);
  return interruptedExit != 0 ? interruptedExit : UpdateAllExitCode(records);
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
      "2 usage error, 130/143/129 interrupted by SIGINT (Ctrl-C), SIGTERM or SIGHUP: the watch\n"
      "ends, every run stops between blocks and lets its port go, and the table (or JSON) shows\n"
      "each device's row, \"interrupted\" with what was sent (a second Ctrl-C ends at once).");
  command->add_option("IMAGE", options->image, "firmware image file (*.bin)")->required();
  AddPortOption(*command, options->ports,
                "serial port to watch (repeatable); replaces the system's list. With\n"
                "ports named, the watch for new ports ends once all of them are there");
  command->add_flag("--overwrite", options->overwrite,
                    "send every section and the sound data whatever the versions "
                    "(\"FW Overwrite\")");
  AddWaitOption(*command, options->waitSeconds,
                "seconds to watch the ports for devices (default 10); a device found in\n"
                "that time is updated to the end");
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
  command->callback([options, exitCode] { *exitCode = RunUpdateAll(*options); });
}

}  // namespace orvan::cli
