// The image a run sends, read once at its start: every phase, the header re-read and the
// whole-image check included, reads these same bytes, so a file rewritten or cut while the run
// goes cannot give the device bytes that were never checked.
#pragma once

#include "image/image_bytes.h"
#include "image/image_file.h"
#include "ui/tool_state.h"

namespace orvan {

// Opens `image` on the bytes the caller read and checked (state.imageBytes), else on the file
// at state.filePath read whole now. False when that file cannot be opened or read whole (too
// large among them): the run's "File open failed!". *opened (when given) gets the bytes.
bool OpenRunImage(const ToolState& state, ImageFile& image, ImageBytes* opened = nullptr);

}  // namespace orvan
