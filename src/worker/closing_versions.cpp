/*
 * Compares the versions the device reports after a run with those in the image, for the sections
 * that were sent. ClosingVersionMismatches collects the differences, and VersionsMatchImage turns
 * that list into yes, no or unknown.
 */
#include "worker/closing_versions.h"

namespace orvan {

std::optional<std::vector<VersionMismatch>> ClosingVersionMismatches(const DeviceRecord& record,
                                                                     const CheckedImage& image) {
  if (!record.run || !record.after) {
    return std::nullopt;
  }
  // Indexed by the value of Section, so the entries must stay in the order of that enum.
  const std::optional<std::string> ImageCheckResult::*const kImageVersions[] = {
      &ImageCheckResult::fileMainVersion,
      &ImageCheckResult::fileSubVersion,
      &ImageCheckResult::fileGpsVersion,
  };
  std::vector<VersionMismatch> mismatches;
  for (const Section section : kSections) {
    if (!record.run->sent.Has(PartOf(section))) {
      continue;
    }
    const std::string& device = record.after->Version(section);
    // A version the image check did not find counts as empty text, and so differs from any version
    // the device gives.
    const std::string imageVersion =
        (image.check.*kImageVersions[static_cast<std::size_t>(section)]).value_or("");
    if (device != imageVersion) {
      mismatches.push_back({PartOf(section), device, imageVersion});
    }
  }
  return mismatches;
}

std::optional<bool> VersionsMatchImage(
    const std::optional<std::vector<VersionMismatch>>& mismatches) {
  if (!mismatches) {
    return std::nullopt;
  }
  // One version that was read and differs settles it as false, wherever it stands in the list. If
  // the list holds only unread versions the answer stays open, and an empty list gives true.
  bool unread = false;
  for (const VersionMismatch& mismatch : *mismatches) {
    if (mismatch.device != kVersionNotRead) {
      return false;
    }
    unread = true;
  }
  return unread ? std::nullopt : std::optional<bool>(true);
}

}  // namespace orvan
