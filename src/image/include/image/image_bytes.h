// An image file read whole into memory, once: the bytes a run checks are the bytes it sends, so
// a file rewritten or cut while the run goes cannot change what the device gets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvan {

// Shared read only: several runs (one per device) may send the same reading.
using ImageBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Reads the file at path whole, opened as ImageFile::Open opens it (a regular file only, at
// most kMaxImageFileBytes). nullptr with *reason set when it cannot be read whole: it cannot
// be opened, it is too large, the medium fails, memory is short, or it became shorter while
// it was read.
ImageBytes ReadImageBytes(const std::string& path, std::string* reason);

}  // namespace orvan
