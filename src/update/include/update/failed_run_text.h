// The words of the box at the end of a failed run.
//
// Threading: plain function; the update thread calls it.
#pragma once

#include <string>
#include <vector>

#include <cstdint>

namespace orvan {

// The failure text, which asks the user to reconnect the USB cable; but when the run waits for
// ports held by other programs (portInUseWaitMs, the dialogs) and its last search
// still found every port it tried in use (portsInUse), the cable is not the cause: the words
// the command line uses for a port in use, naming each port and the programs holding it.
std::string FailedRunText(std::uint32_t portInUseWaitMs,
                          const std::vector<std::string>& portsInUse);

}  // namespace orvan
