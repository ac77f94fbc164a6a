// What a signal that ends the program must put back: the line settings (and the exclusive flag)
// of the ports it keeps, and its lock files. Ports and files are registered while they are kept;
// the handler of PutBackPortsWhenSignalled (serial/port_signal_restore.h) goes through them.
//
// Threading: any thread registers and forgets; the handler may run on any thread at any time,
// so it only reads entries that are whole and uses only calls that are safe in a handler.
#pragma once

#include <termios.h>

#include <string>

namespace orvan {

// Each returns the entry's number for ForgetSignalSlot, or -1 when the table is full (then a
// signal leaves that one as it is).
int RestoreTerminalOnSignal(int fd, const termios& settings, bool clearExclusive);
int RemoveFileOnSignal(const std::string& path);
// Before the terminal's descriptor closes or the file goes: the handler no longer touches it.
void ForgetSignalSlot(int slot);

}  // namespace orvan
