// orvan-fwupdate detect: looks for the device as the dialog does and shows what the dialog's
// "Product FW Version" group and device status would show.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/shown_labels.h"
#include "commands.h"
#include "json_text.h"
#include "port_option.h"
#include "ports_hint.h"
#include "serial/port_holders.h"
#include "wait_option.h"
#include "worker/device_update.h"
#include "worker/device_wait.h"

namespace orvan::cli {

namespace {

// Filled by the command-line parser and read when the callback runs; with no ports given, the
// system's port list is searched.
struct DetectOptions {
  std::vector<std::string> ports;
  double waitSeconds = 10;
  bool json = false;
};

// Why the device was not found, in plain words, where the ports tell.
std::optional<std::string> ErrorText(const DeviceWaitResult& result) {
  // Busy ports come first, so their text wins when another port problem was recorded as well.
  // Without either, the result is empty and the status is shown instead.
  if (!result.portsInUse.empty()) {
    return PortsInUseText(result.portsInUse);
  }
  return result.portProblem;
}

// Every key is written in each case, with null for a port, model code or error that is absent, so
// a reader of the JSON need not test for missing keys. The ordered type keeps the keys in the
// sequence they are set here.
nlohmann::ordered_json ToJson(const DeviceWaitResult& result, const DeviceInfo& device,
                              const DeviceLabels& shown) {
  nlohmann::ordered_json out;
  out["detected"] = result.detected;
  out["port"] =
      result.port ? nlohmann::ordered_json(*result.port) : nlohmann::ordered_json(nullptr);
  out["model_code"] = result.modelCode ? nlohmann::ordered_json(int{*result.modelCode})
                                       : nlohmann::ordered_json(nullptr);
  out["versions"] = {{"main", device.main}, {"sub", device.sub}, {"gps", device.gps}};
  // Started as an object so that an empty label list prints as {} and not as null.
  nlohmann::ordered_json labels = nlohmann::ordered_json::object();
  for (const ShownLabel& label : shown.All()) {
    // Keys are the control numbers as text; a number that came twice would keep its last text.
    labels[std::to_string(label.control)] = label.text;
  }
  out["labels"] = labels;
  const std::optional<std::string> error = ErrorText(result);
  out["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  return out;
}

// An error text replaces the status line only; the model and version lines follow in both cases.
void PrintText(const DeviceWaitResult& result, const DeviceLabels& shown) {
  if (const std::optional<std::string> error = ErrorText(result)) {
    std::cout << *error << "\n";
  } else {
    std::cout << shown.Status() << "\n";
  }
  if (result.port) {
    std::cout << "Port:  " << *result.port << "\n";
  }
  std::cout << "Model: " << shown.Model() << "\n"
            << "Main:  " << shown.Main() << "\n"
            << "Sub:   " << shown.Sub() << "\n"
            << "GPS:   " << shown.Gps() << "\n";
}

int RunDetect(const DetectOptions& options) {
  CSerialPort port(DefaultSerialSystem(), SystemClock());
  port.SetExplicitPorts(options.ports);
  DeviceVersions device;
  // Nothing ever requests this stop, so the look ends through WaitForDevice's own result or the
  // deadline.
  const StopRequest noStop;
  DeviceLabels shown;
  // The wait fills device and shown as it goes, so both printers below must come after it.
  const DeviceWaitResult result =
      WaitForDevice(port, device, shown, noStop, WaitDeadline(options.waitSeconds));
  if (options.json) {
    std::cout << JsonText(ToJson(result, device.Info(port.LastPort()), shown), 2) << "\n";
  } else {
    PrintText(result, shown);
  }
  // Checked before detected, so busy ports return their own exit code and skip the probing hint.
  if (!result.portsInUse.empty()) {
    return kExitPortInUse;
  }
  if (!result.detected) {
    // Standard error under --json, so that standard output stays one JSON object.
    (options.json ? std::cerr : std::cout) << PortsProbeHint(options.ports) << "\n";
  }
  return result.detected ? kExitOk : kExitNotDetected;
}

}  // namespace

void AddDetectCommand(CLI::App& app, int* exitCode) {
  // Shared because the parser writes into these options and the callback reads them after this
  // function has returned; the callback's copy of the pointer keeps them alive.
  auto options = std::make_shared<DetectOptions>();
  auto* command = app.add_subcommand(
      "detect",
      "Look for the device as the dialog does (a detection cycle every 200 ms) until its\n"
      "versions have been read or the wait is over, then show its status, model and the\n"
      "Main, Sub and GPS versions.\n"
      "Exit status: 0 when the Main version was read; 5 when it was not (also when a port\n"
      "could not be opened for lack of rights or is no serial port: that is reported in plain\n"
      "words with the remedy instead of the status); 6 when every port searched was in use by\n"
      "another program (named where the system shows it; the look ends at once and nothing\n"
      "is written to the device); 2 on a usage error.");
  AddPortOption(*command, options->ports,
                "A serial port to search (repeatable); replaces the system's port list");
  AddWaitOption(*command, options->waitSeconds,
                "Seconds to keep looking for the device (default 10)");
  command->add_flag(
      "--json", options->json,
      std::string("Print one JSON object: detected, port, model_code, versions, labels, error. ") +
          kJsonTextHelp);
  // exitCode is captured as a plain pointer, so the caller's variable must still exist when the
  // command line is parsed.
  command->callback([options, exitCode] { *exitCode = RunDetect(*options); });
}

}  // namespace orvan::cli
