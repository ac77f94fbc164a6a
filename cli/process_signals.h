// How the program meets the signals that end it, set once at the start of main: a signal that
// ends it first puts back the line settings of every port it keeps and removes its lock files
// (serial/port_signal_restore.h); a log write past the file-size limit (ulimit -f) is a short
// write, cut back as at a full disk, instead of SIGXFSZ ending the program. Windows: nothing.
#pragma once

namespace orvan::cli {

void SetUpProcessSignals();

}  // namespace orvan::cli
