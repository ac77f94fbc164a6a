// One section phase of the update run: Main, Sub or GPS. Checks the trailer (Sub, GPS),
// loads the data (Sub, GPS), finds the device, opens the exchange with "SYN", names the
// section, waits for "RDY", agrees the block count, sends the 512-byte blocks (each after
// its block number, each followed by its XOR) and ends with "END".
#pragma once

#include "image/image_format.h"
#include "protocol/section_table.h"
#include "update/run_state.h"

namespace orvan {

// Runs the phase, beginning at run.progressBase. Done also when "END" was not acknowledged
// (outcome is then 0 and later phases still run).
PhaseEnd UploadSection(RunState& run, Section section);

}  // namespace orvan
