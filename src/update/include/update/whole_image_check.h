// A whole image before the first byte: the run checks every trailer that a later phase would
// check before the first phase talks to the device, so that a file that cannot be sent whole
// ends with "File incorrect!" and leaves the device as it was, never half-updated.
#pragma once

#include <optional>
#include <string>

#include "update/run_state.h"

namespace orvan {

// After the header re-read and the work plan: the Main trailer's tag (its magic was checked
// with the header) when Main is sent; the magic and tag of the Sub and GPS trailers when they
// are sent; and the sound trailer's magic and tag whenever the image has sound data (whether
// it is sent is known only from the device, in the sound phase). Each is read where, and as,
// its phase reads it. Done: the file stands at sectionBase again and run.tagRead holds the
// Main trailer's tag, as the Main phase expects. FileError: the report's fileFault says why.
// Abort: a read error.
PhaseEnd CheckTrailersBeforeSending(RunState& run);

// What an update that sends everything ("FW Overwrite") would find in the file at path
// before it talks to the device: nothing when the file passes the run's own header reading and
// every trailer check, else why not, in plain words.
std::optional<std::string> WholeImageFault(const std::string& path);

}  // namespace orvan
