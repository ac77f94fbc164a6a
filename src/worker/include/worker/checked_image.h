// The image a device update sends: the file read whole once and checked in memory as "Open"
// checks it. Every run sends these bytes, so every device gets the image that was checked,
// whatever becomes of the file meanwhile; several devices' runs share one reading.
#pragma once

#include <string>

#include "image/image_bytes.h"
#include "image/image_check.h"

namespace orvan {

struct CheckedImage {
  std::string path;
  ImageCheckResult check;  // check.opened false: check.openError says why it cannot be read
  ImageBytes bytes;        // the file's bytes as checked; nullptr when it could not be read
  std::string sha256;      // of those bytes, lower-case hex; empty when it could not be read

  bool Usable() const { return check.opened && check.valid; }
};

CheckedImage ReadAndCheckImage(const std::string& path);

}  // namespace orvan
