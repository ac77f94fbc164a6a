// orvan-fwupdate ports: the serial ports the device search tries, in its order, with what the
// system says of each, and the ports it skips with the reason. --probe shows each port's
// diagnosis (worker/port_diagnosis.h): opened as the search opens it and listened to for the
// device's beacon without answering it, so the device is left waiting as it was.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "json_text.h"
#include "port_option.h"
#include "ports_hint.h"
#include "serial/port_description.h"
#include "worker/port_diagnosis.h"

namespace orvan::cli {

namespace {

using Json = nlohmann::ordered_json;

struct PortsOptions {
  std::vector<std::string> ports;
  bool json = false;
  bool probe = false;
};

// What is known of one port. probe stays empty without --probe, and for skipped ports even with
// it; ToJson and PrintPort leave the probe out then.
struct PortReport {
  PortDescription description;
  std::optional<PortDiagnosis> probe;
};

PortReport ReportOf(PortDescription description) {
  PortReport report;
  report.description = std::move(description);
  return report;
}

// The words serve both the JSON "status" and the printed probe line, so changing one changes what
// scripts read. The switch has no default, which lets a compiler warn when a new ProbeStatus lacks
// a case; the empty text after it is for a value outside the enumerators.
const char* StatusName(ProbeStatus status) {
  switch (status) {
    case ProbeStatus::Device:
      return "device";
    case ProbeStatus::Busy:
      return "busy";
    case ProbeStatus::NoPermission:
      return "no_permission";
    case ProbeStatus::NotFound:
      return "not_found";
    case ProbeStatus::Gone:
      return "gone";
    case ProbeStatus::NotSerial:
      return "not_serial";
    case ProbeStatus::CannotOpen:
      return "cannot_open";
    case ProbeStatus::OtherBytes:
      return "other_bytes";
    case ProbeStatus::Silent:
      return "silent";
  }
  return "";
}

Json TextOrNull(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

// No holders gives an empty list, not null.
Json HoldersJson(const std::vector<PortHolder>& holders) {
  Json list = Json::array();
  for (const PortHolder& holder : holders) {
    list.push_back({{"pid", holder.pid}, {"program", holder.program}});
  }
  return list;
}

// skip_reason and probe appear only where they apply; the other keys are always there, null when
// the system says nothing. Strings go in raw, since JsonText deals with bytes that are not UTF-8
// when the whole object is printed.
Json ToJson(const PortReport& report) {
  const PortDescription& port = report.description;
  Json out;
  out["name"] = port.name;
  if (!port.skipReason.empty()) {
    out["skip_reason"] = port.skipReason;
  }
  out["driver"] = TextOrNull(port.driver);
  out["bus"] = TextOrNull(port.bus);
  out["friendly_name"] = TextOrNull(port.friendlyName);
  out["note"] = TextOrNull(port.note);
  if (port.usb) {
    out["usb"] = {{"vendor_id", port.usb->vendorId},
                  {"product_id", port.usb->productId},
                  {"manufacturer", TextOrNull(port.usb->manufacturer)},
                  {"product", TextOrNull(port.usb->product)},
                  {"serial_number", TextOrNull(port.usb->serialNumber)},
                  {"interface", TextOrNull(port.usb->interfaceNumber)},
                  {"interface_name", TextOrNull(port.usb->interfaceName)}};
  } else {
    out["usb"] = nullptr;
  }
  if (report.probe) {
    const PortDiagnosis& probe = *report.probe;
    // The bytes go out as numbers from 0 to 255, because what a port sends need not be text: 0xFF
    // becomes 255. Starting from an array makes a silent port show [] instead of null.
    Json bytes = Json::array();
    for (const std::uint8_t byte : probe.probe.bytesHeard) {
      bytes.push_back(byte);
    }
    out["probe"] = {{"status", StatusName(probe.status)},
                    {"message", probe.message},
                    {"bytes_heard", bytes},
                    {"held_by", HoldersJson(probe.others)},
                    {"other_end", HoldersJson(probe.otherEnd)}};
  }
  return out;
}

// Joins the identity into one line, leaving out empty parts with their labels and two-space gaps:
// ids 1234 and abcd with only serial number 77 give "1234:abcd  serial 77".
std::string UsbLine(const UsbIdentity& usb) {
  std::string line = usb.vendorId + ":" + usb.productId;
  const auto add = [&](const std::string& label, const std::string& value) {
    if (!value.empty()) {
      line += "  " + label + value;
    }
  };
  add("", usb.manufacturer);
  add("", usb.product);
  add("serial ", usb.serialNumber);
  add("interface ", usb.interfaceNumber);
  add("", usb.interfaceName);
  return line;
}

// An empty value prints no line, so callers pass fields without testing them. The width of 9 fits
// the longest label, "other end"; a longer one would push its value out of the column.
void PrintField(const char* label, const std::string& value) {
  if (!value.empty()) {
    std::printf("    %-9s %s\n", label, value.c_str());
  }
}

void PrintPort(const PortReport& report) {
  const PortDescription& port = report.description;
  std::printf("  %s\n", port.name.c_str());
  PrintField("skipped", port.skipReason);
  PrintField("name", port.friendlyName);
  // With driver and bus both known this reads "driver (bus)". When either is empty the sum is just
  // the other one, and when both are, it is empty and PrintField drops the line.
  PrintField("driver", port.driver.empty() || port.bus.empty()
                           ? port.driver + port.bus
                           : port.driver + " (" + port.bus + ")");
  if (port.usb) {
    PrintField("USB", UsbLine(*port.usb));
  }
  PrintField("note", port.note);
  if (report.probe) {
    PrintField("probe",
               std::string(StatusName(report.probe->status)) + ": " + report.probe->message);
    PrintField("other end", DescribeHolders(report.probe->otherEnd));
  }
}

// Gathers the ports, probes them if asked, prints one JSON object or the text, and returns the
// exit code. Both forms of output read the same reports, so they cannot disagree on a port.
int RunPorts(const PortsOptions& options) {
  const bool named = !options.ports.empty();
  std::vector<PortReport> searched, skipped;
  if (named) {
    // Named ports all go to the searched list, in the order given, even if their description has a
    // skip reason: naming a port overrides the skipping.
    for (const std::string& name : options.ports) {
      searched.push_back(ReportOf(DescribeNamedPort(name)));
    }
  } else {
    // The list is picked by skipReason before the description is moved from, since C++17 evaluates
    // the object of a call before its arguments.
    for (PortDescription& port : DescribeSystemPorts()) {
      (port.skipReason.empty() ? searched : skipped).push_back(ReportOf(std::move(port)));
    }
  }
  std::optional<std::string> devicePort;
  if (options.probe) {
    CSerialPort port;
    // The loop goes on after the device is found, so every searched port gets a diagnosis;
    // devicePort keeps the first one.
    for (PortReport& report : searched) {
      report.probe = DiagnosePort(port, report.description.name);
      if (report.probe->status == ProbeStatus::Device && !devicePort) {
        devicePort = report.description.name;  // the search would stop here
      }
    }
  }

  // all_of is true for an empty range, hence the test for emptiness. Busy and busy gives true,
  // busy and silent gives false, and without --probe the missing diagnosis makes it false.
  const bool allInUse =
      !searched.empty() && std::all_of(searched.begin(), searched.end(), [](const PortReport& r) {
        return r.probe && r.probe->status == ProbeStatus::Busy;
      });
  if (options.json) {
    Json out;
    out["source"] = named ? "named" : "system";
    out["searched"] = Json::array();
    for (const PortReport& report : searched) {
      out["searched"].push_back(ToJson(report));
    }
    out["skipped"] = Json::array();
    for (const PortReport& report : skipped) {
      out["skipped"].push_back(ToJson(report));
    }
    // The key is there only with --probe, so null means "probed and not found", never "not
    // probed".
    if (options.probe) {
      out["device_port"] = devicePort ? Json(*devicePort) : Json(nullptr);
    }
    // JsonText rather than dump(), which by default throws on a string that is not valid UTF-8, as
    // a port's description may be.
    std::printf("%s\n", JsonText(out, 2).c_str());
  } else {
    if (searched.empty()) {
      std::printf("The system lists no serial port: is the device's USB cable plugged in?\n");
    } else {
      std::printf(named ? "Ports named with --port, in the order the search tries them:\n"
                        : "Serial ports the search tries, in this order:\n");
      for (const PortReport& report : searched) {
        PrintPort(report);
      }
    }
    if (!skipped.empty()) {
      std::printf("Ports the search skips:\n");
      for (const PortReport& report : skipped) {
        PrintPort(report);
      }
    }
    if (options.probe && devicePort) {
      std::printf("The device is on %s.\n", devicePort->c_str());
    } else if (options.probe && allInUse) {
      // The device may well be there, behind a port another program holds.
      std::printf(
          "Every port is in use by another program: close it, or wait until it is "
          "done, and probe again.\n");
    } else if (options.probe && !searched.empty()) {
      // Needs a non-empty list: with no ports at all, the line about the system listing none has
      // already been printed.
      std::printf(
          "The device's beacon came on no port: check the USB cable and that the device is "
          "waiting for an update.\n");
    }
  }
  std::fflush(stdout);
  // A plain listing succeeds even when it is empty. With --probe an empty list ends as
  // kExitNotDetected, because allInUse is false for it.
  if (!options.probe || devicePort) {
    return kExitOk;
  }
  return allInUse ? kExitPortInUse : kExitNotDetected;
}

// Works from a list of plain characters, so anything else, a space, "$" or a byte above 127, asks
// for quotes. An empty word needs them too, or the shell would drop it and the option would lose
// its value.
bool NeedsQuoting(const std::string& text) {
  if (text.empty()) {
    return true;
  }
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("/_.:,+@%=-").find(c) != std::string_view::npos;
    if (!plain) {
      return true;
    }
  }
  return false;
}

// Quotes for a POSIX shell, where nothing is special inside single quotes but the quote itself.
// That one closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string ShellWord(const std::string& text) {
  if (!NeedsQuoting(text)) {
    return text;
  }
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

}  // namespace

// Repeats the caller's ports so that the suggested command probes the same ones: "/dev/ttyS0" and
// "a b" add --port /dev/ttyS0 --port 'a b'. An empty list leaves the command to use the system's
// ports.
std::string PortsProbeHint(const std::vector<std::string>& ports) {
  std::string hint =
      "To see which ports were searched and what each one answers: orvan-fwupdate ports --probe";
  for (const std::string& port : ports) {
    hint += " --port " + ShellWord(port);
  }
  return hint;
}

void AddPortsCommand(CLI::App& app, int* exitCode) {
  // CLI11 keeps references to these fields and fills them during app.parse, after this function
  // has returned. The callback's copy of the shared_ptr keeps them alive until then; a local
  // struct would dangle.
  auto options = std::make_shared<PortsOptions>();
  auto* command = app.add_subcommand(
      "ports",
      "List the serial ports the device search tries, in the order it tries them, with what\n"
      "the system says of each (driver; for a USB adapter its vendor and product id, maker,\n"
      "product, serial number and interface), and the ports it skips with the reason.\n"
      "--probe opens each port as the search does (4800 baud) and listens for the device's\n"
      "beacon without answering it, so the device is left as it was; it names the port where\n"
      "the beacon came, the reason and the remedy for a port that cannot be opened, and the\n"
      "program that holds a busy port where the system shows it.\n"
      "Exit status: 0; with --probe 0 when the beacon came on a port, 5 when it did not, 6\n"
      "when it did not and every port probed is in use by another program; 2 on a usage\n"
      "error.");
  AddPortOption(*command, options->ports,
                "A serial port to show (repeatable); replaces the system's port list, as it "
                "does for detect and update");
  command->add_flag("--probe", options->probe,
                    "Open each port the search tries and listen for the device's beacon, "
                    "writing nothing");
  command->add_flag("--json", options->json,
                    std::string("Print one JSON object: source, searched (in order), skipped, "
                                "and with --probe device_port. ") +
                        kJsonTextHelp);
  // Runs within app.parse once the ports subcommand was given and its options passed their checks.
  // exitCode is written through later, so it must outlive the parse, as main's variable does.
  command->callback([options, exitCode] { *exitCode = RunPorts(*options); });
}

}  // namespace orvan::cli
