// A long station: `orvan-fwupdate update-all --watch` on one port name while simulated devices
// are plugged in and unplugged there one after another (a link pointed at each new simulator).
// Shows that a station keeps only its running workers: the tool's resident memory, threads and
// descriptors after many runs as after the first ones, each plug updated once, and the table
// at Ctrl-C holding every run.
#pragma once

#include <filesystem>
#include <string>

namespace orvan::bench {

// Prints the figures; 1 when a plug was not updated, the table missed a run, or the tool's
// threads or descriptors grew with the runs.
int StationFigures(const std::filesystem::path& dir, const std::string& tool);

}  // namespace orvan::bench
