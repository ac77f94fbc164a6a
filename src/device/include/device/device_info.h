// What the engine knows of a device: DeviceInfo, the value a detection or a version query
// returns, and DeviceVersions, where a query keeps the versions as it reads them for the threads
// that read them meanwhile (the dialog's Start click reads them while its detection thread
// writes them).
//
// Threading: DeviceInfo is a plain value. DeviceVersions' members may be read from any thread
// while one thread (the one that holds the port) writes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/image_format.h"
#include "protocol/guarded_text.h"

namespace orvan {

// The text a device version holds while it has not been read (versions are held as "%d" text).
inline constexpr std::string_view kVersionNotRead = "0";

// The device as its version query left it.
struct DeviceInfo {
  std::string port;                       // where it answered
  std::uint8_t model = 0;                 // kAuloModelCode when its Main word said so, else 0
  std::optional<std::uint8_t> modelCode;  // of the Main word; nothing when Main was not read
  std::string main{kVersionNotRead}, sub{kVersionNotRead}, gps{kVersionNotRead};

  const std::string& Version(Section section) const;
};

// A device whose Sub (or, on the Aulo model, GPS) version was not read gets its Main section
// whatever the versions say: its Main version is then taken as not read.
bool MainSentWhateverItsVersion(std::string_view sub, std::string_view gps, std::uint8_t model);
// The device as a run sees it: with that rule applied.
DeviceInfo AsRunSeesIt(DeviceInfo device);

// The versions and the model as a version query stores them while it reads them.
struct DeviceVersions {
  std::atomic<std::uint8_t> deviceModel{0};  // 3 when the device reported model code 3, else 0
  // Model code (0..63) of the Main word as the device sent it in the last version query, or
  // -1 when that query did not read Main. Reports use it (detect --json); the dialog does not.
  std::atomic<std::int8_t> deviceMainModelCode{-1};
  GuardedText deviceMainVersion, deviceSubVersion, deviceGpsVersion;

  GuardedText& Version(Section section);
  // All three versions back to "not read" (the device went away).
  void ForgetVersions();
  // A snapshot, as found on `port` ("0" for a version that holds no text yet).
  DeviceInfo Info(std::string port) const;
};

}  // namespace orvan
