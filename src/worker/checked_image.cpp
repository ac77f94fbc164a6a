#include "worker/checked_image.h"

#include <utility>

namespace orvan {

CheckedImage ReadAndCheckImage(const std::string& path) {
  CheckedImage image;
  image.path = path;
  image.bytes = ReadImageBytes(path, &image.check.openError);
  if (image.bytes != nullptr) {
    image.check =
        CheckImageBytes(image.bytes->data(), image.bytes->size(), CheckFlavour::OpenChoice);
  }
  return image;
}

}  // namespace orvan
