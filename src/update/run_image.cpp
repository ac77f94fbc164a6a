#include "update/run_image.h"

#include <utility>

#include "image/image_bytes.h"

namespace orvan {

bool OpenRunImage(const ToolState& state, ImageFile& image, ImageBytes* opened) {
  ImageBytes bytes = state.imageBytes;
  if (bytes == nullptr) {
    bytes = ReadImageBytes(state.filePath, nullptr);
    if (bytes == nullptr) {
      return false;
    }
  }
  if (opened != nullptr) {
    *opened = bytes;
  }
  image.OpenBytes(std::move(bytes));
  return true;
}

}  // namespace orvan
