// The sound phase of the update run: the device's sound version query ("RVV") and the upload
// of the sound data ("VUD"), 1024-byte blocks in wire form (SoundTransform of the file's
// blocks), each followed by its XOR; a refused block is read from the file again.
#pragma once

#include <string>

#include "ui/tool_state.h"
#include "update/run_state.h"

namespace orvan {

// The device's sound version as decimal text, "000" when it did not answer the exchange and
// "00" when it answered "RVV" with a wrong word. Leaves the port open only after the last ACK.
std::string QuerySoundVersion(ToolState& state);

// Runs the phase with its own progress range. state.soundSize already includes the 7 bytes of
// the sound trailer. Done also when "END" was not acknowledged (outcome is then 0).
PhaseEnd UploadSound(RunState& run);

}  // namespace orvan
