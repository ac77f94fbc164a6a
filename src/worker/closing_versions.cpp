#include "worker/closing_versions.h"

#include <algorithm>

namespace orvan {

std::optional<std::vector<VersionMismatch>> ClosingVersionMismatches(const DeviceRecord& record,
                                                                     const CheckedImage& image) {
  if (!record.run || !record.after) {
    return std::nullopt;
  }
  struct Part {
    const char* name;
    const std::string DeviceInfo::*device;
    const std::optional<std::string> FileCheckResult::*image;
  };
  constexpr Part kParts[] = {
      {"main", &DeviceInfo::main, &FileCheckResult::fileMainVersion},
      {"sub", &DeviceInfo::sub, &FileCheckResult::fileSubVersion},
      {"gps", &DeviceInfo::gps, &FileCheckResult::fileGpsVersion},
  };
  const std::vector<std::string>& sent = record.run->sent;
  std::vector<VersionMismatch> mismatches;
  for (const Part& part : kParts) {
    if (std::find(sent.begin(), sent.end(), part.name) == sent.end()) {
      continue;
    }
    const std::string& device = (*record.after).*part.device;
    const std::string imageVersion = (image.check.*part.image).value_or("");
    if (device != imageVersion) {
      mismatches.push_back({part.name, device, imageVersion});
    }
  }
  return mismatches;
}

std::optional<bool> VersionsMatchImage(
    const std::optional<std::vector<VersionMismatch>>& mismatches) {
  if (!mismatches) {
    return std::nullopt;
  }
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
