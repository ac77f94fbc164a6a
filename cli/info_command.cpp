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
#include "image/image_bytes.h"
#include "image/sha256.h"
#include "json_text.h"
#include "protocol/texts.h"
#include "update/whole_image_check.h"
#include "update_outcome.h"

namespace orvan::cli {
namespace {

struct InfoOptions {
  std::string image;
  bool json = false;
};

nlohmann::ordered_json TextOrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// The file's SHA-256 (lower-case hex), as an update's log names the image; nothing when the
// file cannot be read whole.
std::optional<std::string> FileSha256(const std::string& path) {
  std::string reason;
  const ImageBytes bytes = ReadImageBytes(path, &reason);
  if (bytes == nullptr) {
    return std::nullopt;
  }
  return Sha256Hex(bytes->data(), bytes->size());
}

nlohmann::ordered_json ToJson(const FileCheckResult& result,
                              const std::optional<std::string>& fault,
                              const std::optional<std::string>& sha256) {
  nlohmann::ordered_json out;
  out["valid"] = result.valid;
  out["model_code"] = result.fileModel ? nlohmann::ordered_json(*result.fileModel)
                                       : nlohmann::ordered_json(nullptr);
  out["versions"] = {{"main", TextOrNull(result.fileMainVersion)},
                     {"sub", TextOrNull(result.fileSubVersion)},
                     {"gps", TextOrNull(result.fileGpsVersion)},
                     {"sound", TextOrNull(result.fileSoundVersion)}};
  auto labels = nlohmann::ordered_json::object();
  for (const ShownLabel& label : FileLabels::Of(result).Set()) {
    labels[std::to_string(label.control)] = label.text;
  }
  out["labels"] = labels;
  out["sha256"] = TextOrNull(sha256);
  out["start_enabled"] = result.StartEnabled();
  out["complete"] = !fault.has_value();
  out["incomplete_reason"] = fault ? nlohmann::ordered_json(*fault) : nlohmann::ordered_json();
  if (!result.opened) {
    out["error"] = result.openError;
  }
  return out;
}

void PrintText(const FileCheckResult& result, const std::optional<std::string>& sha256) {
  const FileLabels labels = FileLabels::Of(result);
  const std::string model = labels.model.value_or("");
  std::cout << "Model: ";
  if (!result.fileModel) {
    std::cout << "(no Main section)\n";
  } else if (model.empty()) {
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
  }
}

int Run(const InfoOptions& options) {
  const FileCheckResult result = CheckImageFile(options.image, CheckFlavour::OpenChoice);
  // What an update would find: "Open" accepts some files that an update refuses.
  const std::optional<std::string> fault =
      result.opened ? WholeImageFault(options.image) : std::optional<std::string>(result.openError);
  const std::optional<std::string> sha256 =
      result.opened ? FileSha256(options.image) : std::optional<std::string>();
  if (options.json) {
    std::cout << JsonText(ToJson(result, fault, sha256), 2) << "\n";
  }
  if (!result.opened) {
    SayImageUnreadable(options.image, result.openError);
    return kExitBadFile;
  }
  if (!result.valid) {
    if (result.readFailed) {
      std::cerr << "error while reading " << options.image << "\n";
    }
    std::cerr << text::kNotCorrectFile << "\n";
    return kExitBadFile;
  }
  if (!options.json) {
    PrintText(result, sha256);
  }
  if (fault) {
    std::cerr << "warning: an update would refuse this file (\"" << text::kFileIncorrect
              << "\") before sending anything: " << *fault << "\n";
  }
  return kExitOk;
}

}  // namespace

void AddInfoCommand(CLI::App& app, int* exitCode) {
  auto options = std::make_shared<InfoOptions>();
  auto* command = app.add_subcommand(
      "info",
      "Check a firmware image as the \"Open\" button does and show its model and versions,\n"
      "and the SHA-256 of the whole file (as `sha256sum` prints it).\n"
      "Exit codes: 0 valid; 3 not valid (\"It is not correct file.\") or cannot be opened\n"
      "(missing, no access, larger than 512 MiB, or not a regular file: a FIFO or a device\n"
      "is refused unread).");
  command->add_option("IMAGE", options->image, "Firmware image file (*.bin)")->required();
  command->add_flag("--json", options->json,
                    std::string("Print one JSON object: valid, model_code, versions (stored "
                                "decimal texts), labels (final texts of controls 1016, 1009, "
                                "1020, 1019; absent when unchanged), sha256 (of the whole "
                                "file, lower-case hex; null when it cannot be read), "
                                "start_enabled, complete "
                                "(whether every trailer that an update checks before it sends "
                                "anything is whole and right, the file read as an update reads "
                                "it; \"Open\" does not read the sound trailer, for one) with "
                                "incomplete_reason (else null), and error when the file cannot "
                                "be opened. ") +
                        kJsonTextHelp);
  command->callback([options, exitCode] { *exitCode = Run(*options); });
}

}  // namespace orvan::cli
