// The sound phase of the update run: the upload of the sound data ("VUD") in 1024-byte blocks
// in wire form (SoundTransform of the file's blocks), each followed by its XOR; a refused
// block is read from the file again. The device's sound version, which decides whether the
// phase runs, is asked by QuerySoundVersion (sound_version_query.h).
#pragma once

#include "update/run_state.h"

namespace orvan {

// Runs the phase with its own progress range. run.soundSize already includes the 7 bytes of
// the sound trailer. Done also when "END" was not acknowledged (outcome is then 0).
PhaseEnd UploadSound(RunState& run);

}  // namespace orvan
