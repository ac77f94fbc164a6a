// The last word of a program that a signal ends: SIGINT, SIGTERM, SIGHUP and SIGQUIT, where they
// would end it (their default effect), first put back the line settings of every port the
// program keeps and remove its lock files, then end it as the signal would have. A command that
// catches a signal itself (to stop a run between blocks) keeps this as its second signal's effect.
//
// Threading: call once, early, from the main thread. Windows: nothing to do (the system closes
// the port, and a COM port has no lock files).
#pragma once

namespace orvan {

void PutBackPortsWhenSignalled();

}  // namespace orvan
