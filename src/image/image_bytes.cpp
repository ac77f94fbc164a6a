/*
 * Loads a whole image file into one shared buffer, sized from the length of the opened file. Each
 * failure returns null, with the reason stored if the caller passed a place for it.
 */
#include "image/image_bytes.h"

#include <new>

#include "image/image_file.h"

namespace orvan {

namespace {

ImageBytes Refuse(std::string* reason, const char* text) {
  if (reason != nullptr) {
    *reason = text;
  }
  return nullptr;
}

}  // namespace

ImageBytes ReadImageBytes(const std::string& path, std::string* reason) {
  ImageFile file;
  if (!file.Open(path, reason)) {
    return nullptr;
  }
  std::shared_ptr<std::vector<std::uint8_t>> bytes;
  try {
    // At most kMaxImageFileBytes: Open refuses larger files.
    bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(file.Length()));
  } catch (const std::bad_alloc&) {
    return Refuse(reason, "not enough memory to read the file");
  }
  // A short count has two causes, a read error or a file cut meanwhile; ReadFailed tells them
  // apart.
  if (file.Read(bytes->data(), bytes->size()) != bytes->size()) {
    return Refuse(reason, file.ReadFailed() ? "read error" : "the file became shorter while read");
  }
  return bytes;
}

}  // namespace orvan
