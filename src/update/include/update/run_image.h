// The image a run sends, read once at its start: every phase, the header re-read and the
// whole-image check included, reads these same bytes, so a file rewritten or cut while the run
// goes cannot give the device bytes that were never checked.
#pragma once

#include <string>

#include "image/image_bytes.h"
#include "image/image_file.h"

namespace orvan {

// Opens `image` on the bytes the caller read and checked (`bytes`), else on the file at `path`
// read whole now. False when that file cannot be opened or read whole (too
// large among them): the run's "File open failed!". *opened (when given) gets the bytes.
bool OpenRunImage(ImageBytes bytes, const std::string& path, ImageFile& image,
                  ImageBytes* opened = nullptr);

}  // namespace orvan
