/*
 * Builds the log's JSON object for one device run and the sentences that tell where versions
 * differ after an update. LogRecordJson reads the run and the command's context and sets the same
 * top-level keys for every run; the small helpers turn a value that is absent into null, so a
 * reader need not test whether a key exists. MismatchLines and the versions_match_image member
 * both start from ClosingVersionMismatches, so the printed lines and the log rest on the same
 * comparison. The functions keep no state between calls.
 */
#include "log_record.h"

#include <cmath>
#include <cstdio>

#include "failure_place.h"
#include "image/image_format.h"
#include "image_signature_options.h"
#include "orvan/version.h"
#include "protocol/section_table.h"
#include "protocol/texts.h"
#include "protocol/version_text.h"

namespace orvan::cli {

namespace {

using Json = nlohmann::ordered_json;

Json TextOrNull(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

// A device's version as "%d" text, null where its query read none.
Json DeviceVersion(const std::string& digits) {
  return digits == kVersionNotRead ? Json(nullptr) : Json(digits);
}

// Without device info the whole member is null; with it the object always has its three keys, so
// "no device answered for" and "one version not read" stay distinct.
Json DeviceVersions(const std::optional<DeviceInfo>& device) {
  if (!device) {
    return nullptr;
  }
  return {{"main", DeviceVersion(device->main)},
          {"sub", DeviceVersion(device->sub)},
          {"gps", DeviceVersion(device->gps)}};
}

Json ImageVersion(const std::optional<std::string>& digits) {
  return digits ? Json(*digits) : Json(nullptr);
}

Json PortInfo(const std::optional<PortDescription>& port) {
  if (!port) {
    return nullptr;
  }
  Json out;
  out["driver"] = TextOrNull(port->driver);
  out["note"] = TextOrNull(port->note);
  if (port->usb) {
    out["usb"] = {{"vendor_id", port->usb->vendorId},
                  {"product_id", port->usb->productId},
                  {"manufacturer", TextOrNull(port->usb->manufacturer)},
                  {"product", TextOrNull(port->usb->product)},
                  {"serial_number", TextOrNull(port->usb->serialNumber)},
                  {"interface", TextOrNull(port->usb->interfaceNumber)}};
  } else {
    out["usb"] = nullptr;
  }
  return out;
}

// A code other than kAuloModelCode gives the unknown-model text, while LogRecordJson writes the
// number itself in model_code. Null means that no code is known at all.
Json ModelName(const std::optional<DeviceInfo>& device) {
  if (!device || !device->modelCode) {
    return nullptr;
  }
  return std::string(*device->modelCode == kAuloModelCode ? text::kAuloModel : text::kUnknownModel);
}

}  // namespace

std::string UtcTimeText(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day stays within 0 to 24 hours even before 1970:
  // 1 ms before the epoch gives 1969-12-31 and 23:59:59.999. A truncating cast would give day 0
  // and a negative clock.
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int{date.year()},
                unsigned{date.month()}, unsigned{date.day()},
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<int>(clock.subseconds().count()));
  return text;
}

std::string MismatchLine(const VersionMismatch& mismatch) {
  const std::string part(PartDisplayName(mismatch.part));
  // Digits that VersionText cannot word are shown as they stand, so the line still names the
  // image's version.
  const std::string image = VersionText(mismatch.image).value_or(mismatch.image);
  // Empty both for a version not read and for one that VersionText cannot word; either way the
  // first sentence below is used.
  const std::optional<std::string> device =
      mismatch.device == kVersionNotRead ? std::nullopt : VersionText(mismatch.device);
  if (!device) {
    return "after the update the closing version query read no " + part +
           " version: it is not confirmed to be the image's " + image;
  }
  return "after the update the device reports " + part + " " + *device + ", the image has " + image;
}

std::vector<std::string> MismatchLines(const DeviceRecord& record, const CheckedImage& image) {
  std::vector<std::string> lines;
  // value_or returns a vector by value, which the loop keeps alive. Iterating over a reference
  // into the returned optional would dangle before C++23.
  for (const VersionMismatch& mismatch :
       ClosingVersionMismatches(record, image).value_or(std::vector<VersionMismatch>{})) {
    lines.push_back(MismatchLine(mismatch));
  }
  return lines;
}

nlohmann::ordered_json LogRecordJson(const LogContext& context, const LogRun& run) {
  const DeviceRecord& record = run.record;
  const CheckedImage& image = context.image;
  const ImageCheckResult& check = image.check;
  // An ordered_json keeps insertion order, so the order of these assignments is the order of the
  // keys in the log line.
  Json out;
  out["time"] = UtcTimeText(run.ended);
  out["host"] = TextOrNull(context.host);
  out["tool_version"] = std::string(kProjectVersion);
  out["command"] = context.command;
  out["port"] = TextOrNull(record.port);
  out["port_info"] = PortInfo(run.port);
  out["image"] = image.path;
  out["image_size"] = image.bytes ? Json(image.bytes->size()) : Json(nullptr);
  out["image_sha256"] = TextOrNull(image.sha256);
  out["signature"] = SignatureJson(image.signature);
  out["overwrite"] = context.overwrite;
  out["model"] = ModelName(record.before);
  out["model_code"] =
      record.before && record.before->modelCode ? Json(*record.before->modelCode) : Json(nullptr);
  out["before"] = DeviceVersions(record.before);
  out["image_versions"] = {{"main", ImageVersion(check.fileMainVersion)},
                           {"sub", ImageVersion(check.fileSubVersion)},
                           {"gps", ImageVersion(check.fileGpsVersion)},
                           {"sound", ImageVersion(check.fileSoundVersion)}};
  out["after"] = DeviceVersions(record.after);
  out["sent"] = PartsJson(run.outcome.sent);
  out["result"] = run.outcome.result;
  out["message"] = run.outcome.message ? Json(*run.outcome.message) : Json(nullptr);
  out["failure"] = run.outcome.failure ? FailureJson(*run.outcome.failure) : Json(nullptr);
  // Three outcomes: true, false, or null when VersionsMatchImage gives no answer.
  const std::optional<bool> match = VersionsMatchImage(ClosingVersionMismatches(record, image));
  out["versions_match_image"] = match ? Json(*match) : Json(nullptr);
  // To the millisecond, as the time.
  out["seconds"] = record.run ? Json(std::round(record.seconds * 1000) / 1000) : Json(nullptr);
  return out;
}

}  // namespace orvan::cli
