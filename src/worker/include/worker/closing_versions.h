// Whether a completed run's closing version query confirms what was sent: for each part sent
// whose version that query reads (Main, Sub, GPS; it does not ask for the sound data's), the
// device's version against the image's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/parts.h"
#include "worker/checked_image.h"
#include "worker/device_update.h"

namespace orvan {

// A part whose version after the run is not the image's. Versions are "%d" text; the device's
// is kVersionNotRead ("0") when the closing query did not read it.
struct VersionMismatch {
  Part part;  // Main, Sub or GPS
  std::string device;
  std::string image;
};

// The parts that disagree or were not read, in the order Main, Sub, GPS (empty: every one
// agrees); nothing when there was no closing query (the run did not complete).
std::optional<std::vector<VersionMismatch>> ClosingVersionMismatches(const DeviceRecord& record,
                                                                     const CheckedImage& image);

// What the mismatches come to: false when the closing query read a version other than the
// image's for a part sent; nothing when it is not known (no closing query, or one that read no
// version for a part sent, as a query over a slow network line may miss one); else true.
std::optional<bool> VersionsMatchImage(
    const std::optional<std::vector<VersionMismatch>>& mismatches);

}  // namespace orvan
