#include "worker/checked_image.h"

#include <utility>

#include "image/sha256.h"

namespace orvan {

CheckedImage ReadAndCheckImage(const std::string& path) {
  CheckedImage image;
  image.path = path;
  image.bytes = ReadImageBytes(path, &image.check.openError);
  if (image.bytes != nullptr) {
    image.check = CheckImage(image.bytes->data(), image.bytes->size(), CheckFlavour::OpenChoice);
    image.sha256 = Sha256Hex(image.bytes->data(), image.bytes->size());
  }
  return image;
}

}  // namespace orvan
