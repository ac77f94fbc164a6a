// Who else has an open terminal open, asked through our own descriptor of it (POSIX).
//
// Threading: plain functions over the system's process table; any thread.
#pragma once

#include <vector>

#include "serial/port_holders.h"

namespace orvan {

// The programs, other than this one and a pseudo-terminal's far end, that have the terminal
// behind `fd` open: the terminal the descriptor reaches, also when it was opened as /dev/tty.
std::vector<PortHolder> OtherProgramsUsingTerminal(int fd);

}  // namespace orvan
