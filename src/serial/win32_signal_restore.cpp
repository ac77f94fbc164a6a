/*
 * PutBackPortsWhenSignalled has an empty body here, so calling it does nothing.
 */
#include "serial/port_signal_restore.h"

namespace orvan {

void PutBackPortsWhenSignalled() {}

}  // namespace orvan
