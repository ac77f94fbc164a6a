// Who has a serial port open: the programs that hold it, where the system lets us see them,
// so that "in use by another program" can name the program (a modem manager probing new USB
// serial devices, a terminal program left running).
//
// Threading: plain functions over the system's process table; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvan {

struct PortHolder {
  int pid = 0;
  std::string program;    // the process's name as the system shows it (Linux: its comm)
  bool self = false;      // this process
  bool otherEnd = false;  // holds the master side of this pseudo-terminal: it plays the device
                          // on the far end of the line, it does not compete for the port
};

// Every process that has the port's device open and, for a pseudo-terminal, the process on its
// master side, in process-id order. Linux: the entries of /proc/<pid>/fd that are the port's
// device node, however it was named; processes whose open files we may not read are missed.
// Empty where the system does not tell (Windows, macOS) and for a name that is no device.
std::vector<PortHolder> FindPortHolders(const std::string& portPath);

// The live owner of the port's UUCP lock file (/run/lock/LCK..NAME, or /var/lock), the
// convention by which terminal programs keep a port: its ASCII or binary pid names a process
// that still runs, and is not this one. A stale file (its process gone) names nobody and is
// left where it is. None where the convention does not exist (Windows).
std::optional<PortHolder> PortLockOwner(const std::string& portPath);

// The programs that compete with us for the port: its holders but this process and the far end
// of a pseudo-terminal, and the owner of its lock file.
std::vector<PortHolder> OtherProgramsUsing(const std::string& portPath);

// "ModemManager (pid 812), minicom (pid 1204)".
std::string DescribeHolders(const std::vector<PortHolder>& holders);

// "Serial port P is in use by another program, minicom (pid 1204): close that program or wait
// until it is done, then try again" (without names where the system shows none).
std::string PortInUseText(const std::string& portPath, const std::vector<PortHolder>& others);

// PortInUseText of each port with the programs that hold it now, one line each.
std::string PortsInUseText(const std::vector<std::string>& portPaths);

}  // namespace orvan
