#include "update_outcome.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "commands.h"
#include "failure_place.h"
#include "port_option.h"
#include "protocol/section_table.h"
#include "protocol/texts.h"
#include "result_names.h"
#include "serial/port_holders.h"

namespace orvan::cli {

namespace {

// "Main, Sub and sound data" for the parts Main, Sub and Sound.
std::string PartList(const PartSet& set) {
  const std::vector<Part> parts = set.List();
  std::string list;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      list += i + 1 == parts.size() ? " and " : ", ";
    }
    list += PartDisplayName(parts[i]);
  }
  return list;
}

// "Update completed!" with nothing sent is no failure, but the user should know why; and a
// file found incorrect says what is wrong with it.
std::vector<std::string> NotesOf(const UpdateReport& report) {
  std::vector<std::string> notes;
  if (report.result == UpdateReport::Result::Completed && report.sent.Empty()) {
    notes.push_back(report.alreadyOnDevice.Empty()
                        ? "nothing was sent: the image holds no section and no sound data"
                        : "nothing was sent: the device already runs the versions of the "
                          "image's " +
                              PartList(report.alreadyOnDevice) +
                              " (--overwrite sends them all the same)");
  }
  if (!report.fileFault.empty()) {
    notes.push_back(std::string(report.sent.Empty() ? "nothing was sent" : "file incorrect") +
                    ": " + report.fileFault);
  }
  return notes;
}

// Why a run that ended otherwise sent nothing: every empty "sent" comes with a reason.
std::string NothingSentBecause(const UpdateReport& report) {
  switch (report.result) {
    case UpdateReport::Result::ModelMismatch:
      return "nothing was sent: the device is of another model than the image";
    case UpdateReport::Result::SignatureInvalid:
      return "nothing was sent: the image is not signed by the trusted key";
    case UpdateReport::Result::FileOpenFailed:
      return "nothing was sent: the image file could not be read";
    case UpdateReport::Result::FileIncorrect:
      return "nothing was sent: the file is incorrect";
    case UpdateReport::Result::Completed:
    case UpdateReport::Result::Failed:
    case UpdateReport::Result::Interrupted:  // its own line says what was sent
    case UpdateReport::Result::NotDetected:  // not the end of a run
    case UpdateReport::Result::PortInUse:
      break;
  }
  if (report.phases.empty()) {
    return "nothing was sent: the update failed before its first phase";
  }
  return "nothing was sent: the update failed in its \"" + report.phases.back() +
         "\" phase before the device took any data";
}

Outcome FromReport(const UpdateReport& report, const UpdateOptions& options) {
  std::vector<std::string> notes = NotesOf(report);
  // Ports in use say why themselves (below).
  if (report.sent.Empty() && notes.empty() && report.portsInUse.empty() &&
      report.result != UpdateReport::Result::Interrupted) {
    notes.push_back(NothingSentBecause(report));
  }
  if (!report.portsInUse.empty()) {
    Outcome outcome = PortInUse(report.portsInUse, options);
    outcome.phases = report.phases;
    // A run that met the port in use between its phases (a program that opened it meanwhile
    // and stayed) says where, and what the device had taken by then.
    outcome.sent = report.sent;
    outcome.failure = report.failure;
    outcome.notes.insert(outcome.notes.begin(), notes.begin(), notes.end());
    return outcome;
  }
  Outcome outcome;
  // A run ends neither NotDetected nor PortInUse (those end the wait before it).
  const bool endOfRun = report.result != UpdateReport::Result::NotDetected &&
                        report.result != UpdateReport::Result::PortInUse;
  if (endOfRun) {
    outcome = OutcomeFor(report.result);
  }
  outcome.kind = report.result;
  outcome.message = report.message;
  outcome.phases = report.phases;
  outcome.sent = report.sent;
  outcome.notes = notes;
  outcome.failure = report.failure;
  if (report.result == UpdateReport::Result::Interrupted) {
    outcome.message = InterruptedLine(report);
    outcome.notes.clear();  // the line says all
  }
  return outcome;
}

}  // namespace

Outcome OutcomeFor(RunResult kind) {
  const ResultName& name = NameOf(kind);
  Outcome outcome;
  outcome.kind = kind;
  outcome.result = name.json;
  outcome.exitCode = name.exitCode;
  return outcome;
}

std::string PhaseOf(Part part) {
  return part == Part::Sound ? "the sound data" : PartList({part});
}

nlohmann::ordered_json PartsJson(const PartSet& parts) {
  return PartNames(parts);
}

Outcome PortInUse(const std::vector<std::string>& ports, const UpdateOptions& options) {
  const std::string words = PortsInUseText(ports);
  Outcome outcome = OutcomeFor(RunResult::PortInUse);
  outcome.kind.reset();  // set by the caller where the wait, not a run, ended so
  // Under --json and --progress=json the words are also the result's message.
  if (options.json || options.ProgressAsJson()) {
    outcome.message = words;
  }
  outcome.notes = {words};
  return outcome;
}

nlohmann::ordered_json ResultJson(const Outcome& outcome, const UpdateOptions& options,
                                  const std::optional<std::string>& port) {
  using Json = nlohmann::ordered_json;
  Json out;
  out["result"] = outcome.result;
  out["message"] = outcome.message ? Json(*outcome.message) : Json();
  out["phases"] = outcome.phases;
  out["sent"] = PartsJson(outcome.sent);
  out["port"] = port ? Json(*port) : Json();
  out["image"] = options.image;
  out["overwrite"] = options.overwrite;
  if (outcome.failure) {
    out["failure"] = FailureJson(*outcome.failure);
  }
  return out;
}

void SayImageUnreadable(const std::string& image, const std::string& reason) {
  std::fprintf(stderr, "orvan-fwupdate: cannot open image file \"%s\": %s\n", image.c_str(),
               reason.c_str());
}

ImageCheck CheckImage(const UpdateOptions& options, const PublicKey* key) {
  ImageCheck image{ReadAndCheckImage(options.image, {key, options.signature.signature}),
                   std::nullopt};
  const SignatureCheck& signature = image.image.signature;
  if (!image.image.check.opened) {
    SayImageUnreadable(options.image, image.image.check.openError);
    image.refused = OutcomeFor(RunResult::FileOpenFailed);
    image.refused->kind.reset();  // no run began
  } else if (!signature.Allows()) {
    // Before the file's contents mean anything: it is not known who made it.
    const std::string line = SignatureRefusalLine(options.image, signature);
    std::fprintf(stderr, "orvan-fwupdate: %s\n", line.c_str());
    image.refused = OutcomeFor(RunResult::SignatureInvalid);
    image.refused->kind.reset();  // no run began
    if (options.json || options.ProgressAsJson()) {
      image.refused->message = line;
    }
  } else if (!image.image.check.valid) {
    const std::string message(text::kNotCorrectFile);
    if (options.json || options.ProgressAsJson()) {
      std::fprintf(stderr, "%s\n", message.c_str());
    }
    // Not a run's end: the image is refused before any device is looked for.
    Outcome refused;
    refused.result = "not_valid";
    refused.message = message;
    refused.exitCode = kExitBadFile;
    image.refused = std::move(refused);
  }
  return image;
}

Outcome NotDetected() {
  return OutcomeFor(RunResult::NotDetected);
}

Outcome InterruptedWaiting(int exitCode, bool devices) {
  const std::string line = std::string("interrupted while waiting for ") +
                           (devices ? "devices" : "the device") + ": nothing was sent";
  Outcome outcome = OutcomeFor(RunResult::Interrupted);
  outcome.message = line;
  outcome.exitCode = exitCode;
  return outcome;
}

std::string InterruptedLine(const UpdateReport& report) {
  std::string line = "interrupted ";
  if (!report.stoppedIn) {
    line += "before the update began";
  } else {
    line += (report.sentWhole.Has(*report.stoppedIn) ? "after " : "during ") +
            PhaseOf(*report.stoppedIn);
  }
  if (report.sent.Empty()) {
    return line + ": nothing was sent; the device is as it was";
  }
  PartSet partly;
  for (const Part part : report.sent.List()) {
    if (!report.sentWhole.Has(part)) {
      partly.Add(part);
    }
  }
  std::vector<std::string> groups;
  if (!report.sentWhole.Empty()) {
    groups.push_back(PartList(report.sentWhole) + " sent whole");
  }
  if (!partly.Empty()) {
    groups.push_back(PartList(partly) + " partly sent");
  }
  if (!report.notSent.Empty()) {
    groups.push_back(PartList(report.notSent) + " not sent");
  }
  line += ": ";
  for (std::size_t i = 0; i < groups.size(); ++i) {
    line += (i > 0 ? ", " : "") + groups[i];
  }
  return line + "; update the device again";
}

Outcome OutcomeOf(const DeviceRecord& record, const UpdateOptions& options) {
  if (record.run) {
    return FromReport(*record.run, options);
  }
  if (!record.wait.portsInUse.empty()) {
    // Another program may be talking to a device there: it is not disturbed.
    Outcome outcome = PortInUse(record.wait.portsInUse, options);
    outcome.kind = RunResult::PortInUse;
    return outcome;
  }
  Outcome outcome = OutcomeFor(RunResult::Failed);
  outcome.notes.push_back("nothing was sent: the update did not start");
  return outcome;
}

}  // namespace orvan::cli
