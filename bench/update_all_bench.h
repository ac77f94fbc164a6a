// Figures for `orvan-fwupdate update-all`: 1, 8 and 32 paced devices updated at once, then the
// same counts with 4 of them (1 of 1) behind ser2net; each run's wall time against one device
// updated alone by `update`, the tool's CPU share and its peak resident memory.
#pragma once

#include <filesystem>
#include <string>

namespace orvan::bench {

// Prints the figures; 1 when an update did not end as it should.
int UpdateAllFigures(const std::filesystem::path& dir, const std::string& tool);

}  // namespace orvan::bench
