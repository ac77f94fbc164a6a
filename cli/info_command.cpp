// orvan-fwupdate info IMAGE [--json]: checks IMAGE as the "Open" button does and shows what
// the dialog would show. It writes no settings file: that file belongs to the dialog.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/file_check.h"
#include "app/shown_labels.h"
#include "commands.h"
#include "crypto/sha256.h"
#include "image/image_bytes.h"
#include "image/image_signature.h"
#include "image_signature_options.h"
#include "json_text.h"
#include "protocol/texts.h"
#include "update/whole_image_check.h"
#include "update_outcome.h"

namespace orvan::cli {
namespace {

// Filled by the command line parser and read by Run() once parsing is done.
struct InfoOptions {
  std::string image;
  bool json = false;
  SignatureOptions signature;
};

// Keeps an absent text apart from an empty one: no value becomes null, while "" stays "".
nlohmann::ordered_json TextOrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// What the file's bytes, read whole once, show: their SHA-256 (lower-case hex), as an update's
// log names the image, and their signature; no SHA-256 when the file cannot be read whole.
struct FileBytesFacts {
  std::optional<std::string> sha256;
  SignatureCheck signature;
};

// Reads the file once and takes both the digest and the signature check from that buffer, so the
// two speak of the same bytes even if the file changes meanwhile. A null `key` means that no
// trusted key was given.
FileBytesFacts FactsOf(const InfoOptions& options, const PublicKey* key) {
  FileBytesFacts facts;
  const std::string signaturePath = options.signature.signature.empty()
                                        ? SignaturePathFor(options.image)
                                        : options.signature.signature;
  // Set before the read so that the path is known even if the read fails; on success the whole
  // check result replaces it.
  facts.signature.signaturePath = signaturePath;
  std::string reason;
  const ImageBytes bytes = ReadImageBytes(options.image, &reason);
  // A null result leaves sha256 empty, which makes Run() skip the signature verdict and
  // PrintText() leave out both lines.
  if (bytes != nullptr) {
    facts.sha256 = Sha256Hex(bytes->data(), bytes->size());
    facts.signature = CheckImageSignature(bytes->data(), bytes->size(), signaturePath, key);
  }
  return facts;
}

// `fault` is why an update would refuse the file, or empty. It is independent of `valid`, so an
// object can say "valid": true and "complete": false.
nlohmann::ordered_json ToJson(const FileCheckResult& result,
                              const std::optional<std::string>& fault,
                              const FileBytesFacts& facts) {
  const std::optional<std::string>& sha256 = facts.sha256;
  nlohmann::ordered_json out;
  out["valid"] = result.valid;
  out["model_code"] = result.fileModel ? nlohmann::ordered_json(*result.fileModel)
                                       : nlohmann::ordered_json(nullptr);
  out["versions"] = {{"main", TextOrNull(result.fileMainVersion)},
                     {"sub", TextOrNull(result.fileSubVersion)},
                     {"gps", TextOrNull(result.fileGpsVersion)},
                     {"sound", TextOrNull(result.fileSoundVersion)}};
  // Made an object explicitly: a default-built value would print as null, not {}, when no label is
  // set.
  auto labels = nlohmann::ordered_json::object();
  for (const ShownLabel& label : FileLabels::Of(result).Set()) {
    // JSON member names are strings, so the control number is written in decimal, as in "1016".
    labels[std::to_string(label.control)] = label.text;
  }
  out["labels"] = labels;
  out["sha256"] = TextOrNull(sha256);
  out["signature"] = SignatureJson(facts.signature);
  out["start_enabled"] = result.StartEnabled();
  out["complete"] = !fault.has_value();
  out["incomplete_reason"] = fault ? nlohmann::ordered_json(*fault) : nlohmann::ordered_json();
  // For a file that did not open, Run() passes the same text as `fault`, so "incomplete_reason"
  // repeats it.
  if (!result.opened) {
    out["error"] = result.openError;
  }
  return out;
}

std::string SignatureText(const SignatureCheck& check) {
  switch (check.state) {
    case SignatureState::Valid:
      return "valid (trusted key SHA-256 " + check.keySha256 + ")";
    case SignatureState::Invalid:
    case SignatureState::Missing:
      return std::string(SignatureStateName(check.state)) + ": " + check.reason;
    case SignatureState::NotChecked:
      // Leaves the switch for the return below, which tells whether there is a signature file that
      // a key could check.
      break;
  }
  return check.signatureFileThere
             ? "not checked (" + check.signaturePath + " is there; --key KEY checks it)"
             : "not checked (no signature file " + check.signaturePath + ")";
}

// Writes to standard output. The Main, Sub and GPS lines are printed even when empty; the sound,
// SHA-256 and signature lines appear only when there is a value.
void PrintText(const FileCheckResult& result, const FileBytesFacts& facts) {
  const std::optional<std::string>& sha256 = facts.sha256;
  const FileLabels labels = FileLabels::Of(result);
  const std::string model = labels.model.value_or("");
  std::cout << "Model: ";
  // Three forms: no Main section, a code without a known name ("model code 5"), or the name
  // followed by the code in brackets.
  if (!result.fileModel) {
    std::cout << "(no Main section)\n";
  } else if (model.empty()) {
    // The conversion to unsigned makes the stream print a number; an 8-bit type would come out as
    // a character.
    std::cout << "model code " << unsigned{*result.fileModel} << "\n";
  } else {
    std::cout << model << " (model code " << unsigned{*result.fileModel} << ")\n";
  }
  std::cout << "Main:  " << labels.main.value_or("") << "\n"
            << "Sub:   " << labels.sub.value_or("") << "\n"
            << "GPS:   " << labels.gps.value_or("") << "\n";
  if (result.fileSoundVersion) {
    std::cout << "Sound: " << *result.fileSoundVersion << "\n";
  }
  if (sha256) {
    std::cout << "SHA-256: " << *sha256 << "\n";
    std::cout << "Signature: " << SignatureText(facts.signature) << "\n";
  }
}

// The order of the checks sets the exit code: key, opening, signature, validity. An image that is
// both invalid and refused for its signature ends with the signature's code.
int Run(const InfoOptions& options) {
  std::optional<PublicKey> key;
  if (!LoadTrustedKey(options.signature, key)) {
    return kExitUsage;
  }
  const FileCheckResult result = CheckImageFile(options.image, CheckFlavour::OpenChoice);
  // What an update would find: "Open" accepts some files that an update refuses.
  const std::optional<std::string> fault =
      result.opened ? WholeImageFault(options.image) : std::optional<std::string>(result.openError);
  // A file that did not open is not read again; its facts stay at their defaults, with no SHA-256.
  const FileBytesFacts facts =
      result.opened ? FactsOf(options, key ? &*key : nullptr) : FileBytesFacts{};
  // Printed before the verdicts below, so each of them, failures included, still gives one object
  // on standard output. Only an unusable key ends the command without it.
  if (options.json) {
    std::cout << JsonText(ToJson(result, fault, facts), 2) << "\n";
  }
  if (!result.opened) {
    SayImageUnreadable(options.image, result.openError);
    return kExitBadFile;
  }
  // Without a SHA-256 the bytes were never read whole and no signature was checked, so there is
  // nothing to refuse on.
  if (facts.sha256 && !facts.signature.Allows()) {
    // The refused image's details are still shown, so the user sees which file the refusal on
    // standard error is about.
    if (!options.json) {
      PrintText(result, facts);
    }
    std::cerr << "orvan-fwupdate: " << SignatureRefusalLine(options.image, facts.signature) << "\n";
    return kExitSignatureInvalid;
  }
  // In text form an invalid file gets only the messages on standard error; its labels are not
  // printed.
  if (!result.valid) {
    if (result.readFailed) {
      std::cerr << "error while reading " << options.image << "\n";
    }
    std::cerr << text::kNotCorrectFile << "\n";
    return kExitBadFile;
  }
  if (!options.json) {
    PrintText(result, facts);
  }
  // A warning only: the exit code stays kExitOk, because this command judges the file as "Open"
  // does.
  if (fault) {
    std::cerr << "warning: an update would refuse this file (\"" << text::kFileIncorrect
              << "\") before sending anything: " << *fault << "\n";
  }
  return kExitOk;
}

}  // namespace

void AddInfoCommand(CLI::App& app, int* exitCode) {
  // The parser fills these options and runs the callback after this function has returned. The
  // callback's copy of the shared pointer keeps them alive until then; `exitCode` is a plain
  // pointer, so the caller must keep its target alive.
  auto options = std::make_shared<InfoOptions>();
  auto* command = app.add_subcommand(
      "info",
      "Check a firmware image as the \"Open\" button does and show its model and versions,\n"
      "and the SHA-256 of the whole file (as `sha256sum` prints it).\n"
      "With --key, also whether IMAGE.sig (or --signature FILE) is that key's signature of the\n"
      "file's bytes; without, whether a signature file is there (not checked).\n"
      "Exit codes: 0 valid; 3 not valid (\"It is not correct file.\") or cannot be opened\n"
      "(missing, no access, larger than 512 MiB, or not a regular file: a FIFO or a device\n"
      "is refused unread); 7 with --key, the signature is missing or not the key's; 2 usage\n"
      "error (also a --key FILE that holds no key this tool takes).");
  command->add_option("IMAGE", options->image, "Firmware image file (*.bin)")->required();
  command->add_flag("--json", options->json,
                    std::string("Print one JSON object: valid, model_code, versions (stored "
                                "decimal texts), labels (final texts of controls 1016, 1009, "
                                "1020, 1019; absent when unchanged), sha256 (of the whole "
                                "file, lower-case hex; null when it cannot be read), "
                                "signature (state: valid, invalid, missing or not_checked; "
                                "key_sha256: the trusted key's fingerprint, of its DER form; "
                                "file: the signature file when it is there; reason), "
                                "start_enabled, complete "
                                "(whether every trailer that an update checks before it sends "
                                "anything is whole and right, the file read as an update reads "
                                "it; \"Open\" does not read the sound trailer, for one) with "
                                "incomplete_reason (else null), and error when the file cannot "
                                "be opened. ") +
                        kJsonTextHelp);
  AddSignatureOptions(*command, options->signature);
  // Runs once the subcommand has been parsed, so a call without IMAGE is rejected by the parser
  // and never reaches Run().
  command->callback([options, exitCode] { *exitCode = Run(*options); });
}

}  // namespace orvan::cli
