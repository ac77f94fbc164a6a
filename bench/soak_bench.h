// A soak of `orvan-fwupdate update-all`: rounds of 8 paced simulators, most of them made to
// misbehave at a random point (drawn from a seed), one process of the tool per round. Shows
// that a round leaves nothing behind (the tool's peak memory, descriptors and threads in the
// last round as in the first; this process's descriptors and threads after each round) and
// that no device is reported completed unless it took every section whole.
#pragma once

#include <filesystem>
#include <string>

namespace orvan::bench {

// Prints the figures; 1 when a device was reported completed falsely, or the last round left
// the tool or this process holding more than the first.
int SoakFigures(const std::filesystem::path& dir, const std::string& tool, unsigned seed);

}  // namespace orvan::bench
