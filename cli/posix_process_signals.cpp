/*
 * Ignores SIGXFSZ, so a write at the file-size limit fails with EFBIG, then arranges the port
 * restoration.
 */
#include <csignal>

#include "process_signals.h"
#include "serial/port_signal_restore.h"

namespace orvan::cli {

void SetUpProcessSignals() {
  std::signal(SIGXFSZ, SIG_IGN);
  PutBackPortsWhenSignalled();
}

}  // namespace orvan::cli
