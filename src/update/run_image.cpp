/*
 * Gives a run its image from bytes already held, else from the file read whole.
 */
#include "update/run_image.h"

#include <utility>

#include "image/image_bytes.h"

namespace orvan {

bool OpenRunImage(ImageBytes bytes, const std::string& path, ImageFile& image, ImageBytes* opened) {
  if (bytes == nullptr) {
    bytes = ReadImageBytes(path, nullptr);
    if (bytes == nullptr) {
      return false;
    }
  }
  // Copied out before the move below gives `bytes` away.
  if (opened != nullptr) {
    *opened = bytes;
  }
  image.OpenBytes(std::move(bytes));
  return true;
}

}  // namespace orvan
