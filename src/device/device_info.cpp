/*
 * Turns the versions and model a query stores into a plain DeviceInfo, and applies the rule that
 * makes a run send Main. The text "0" marks a version not read throughout: Info puts it in for an
 * empty text, ForgetVersions writes it back, and AsRunSeesIt sets Main to it when
 * MainSentWhateverItsVersion holds.
 */
#include "device/device_info.h"

#include <utility>

namespace orvan {

namespace {

std::string VersionOrNotRead(const GuardedText& text) {
  // Read once, so the test and the returned text agree even if the query's thread sets a new
  // version in between.
  std::string value = text.Get();
  return value.empty() ? std::string(kVersionNotRead) : value;
}

}  // namespace

const std::string& DeviceInfo::Version(Section section) const {
  switch (section) {
    case Section::Main:
      return main;
    case Section::Sub:
      return sub;
    case Section::Gps:
      break;
  }
  return gps;
}

bool MainSentWhateverItsVersion(std::string_view sub, std::string_view gps, std::uint8_t model) {
  return sub == kVersionNotRead || (gps == kVersionNotRead && model == kAuloModelCode);
}

DeviceInfo AsRunSeesIt(DeviceInfo device) {
  if (MainSentWhateverItsVersion(device.sub, device.gps, device.model)) {
    // Built apart and moved in: assigning the view in place trips g++ 12's -Wrestrict.
    device.main = std::string(kVersionNotRead);
  }
  return device;
}

GuardedText& DeviceVersions::Version(Section section) {
  switch (section) {
    case Section::Main:
      return deviceMainVersion;
    case Section::Sub:
      return deviceSubVersion;
    case Section::Gps:
      break;
  }
  return deviceGpsVersion;
}

// The model fields keep their values here; the next version query resets them before it asks
// anything.
void DeviceVersions::ForgetVersions() {
  deviceMainVersion.Set(kVersionNotRead);
  deviceSubVersion.Set(kVersionNotRead);
  deviceGpsVersion.Set(kVersionNotRead);
}

DeviceInfo DeviceVersions::Info(std::string port) const {
  DeviceInfo device;
  device.port = std::move(port);
  device.model = deviceModel.load();
  const int code = deviceMainModelCode.load();
  // Code 0 is a real model code, so only -1 leaves modelCode empty.
  if (code >= 0) {
    device.modelCode = static_cast<std::uint8_t>(code);
  }
  device.main = VersionOrNotRead(deviceMainVersion);
  device.sub = VersionOrNotRead(deviceSubVersion);
  device.gps = VersionOrNotRead(deviceGpsVersion);
  return device;
}

}  // namespace orvan
