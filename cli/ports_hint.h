// The line that `detect` and `update` end with when the device was not found: how to see which
// ports were searched and what each one answers.
#pragma once

#include <string>
#include <vector>

namespace orvan::cli {

// "To see which ports were searched and what each one answers: orvan-fwupdate ports --probe"
// followed by the --port options given, quoted for a POSIX shell where they need it.
std::string PortsProbeHint(const std::vector<std::string>& ports);

}  // namespace orvan::cli
