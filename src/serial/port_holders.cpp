/*
 * Finds which other programs use a port and words the message that names them. PortsInUseText
 * looks up the holders of each port while it builds the text, so the names are those of that
 * moment.
 */
#include "serial/port_holders.h"

#include <algorithm>

namespace orvan {

std::vector<PortHolder> OtherProgramsUsing(const std::string& portPath) {
  std::vector<PortHolder> others;
  for (PortHolder& holder : FindPortHolders(portPath)) {
    if (!holder.self && !holder.otherEnd) {
      others.push_back(std::move(holder));
    }
  }
  // The owner of the port's lock need not be among the holders found above, so it is asked for
  // separately; the pid keeps a program found both ways from being listed twice.
  if (const std::optional<PortHolder> owner = PortLockOwner(portPath)) {
    const bool listed = std::any_of(others.begin(), others.end(),
                                    [&owner](const PortHolder& h) { return h.pid == owner->pid; });
    if (!listed) {
      others.push_back(*owner);
    }
  }
  return others;
}

// Gives "term (pid 12), a program (pid 34)" when the second holder has no name, and an empty
// string for no holders.
std::string DescribeHolders(const std::vector<PortHolder>& holders) {
  std::string text;
  for (const PortHolder& holder : holders) {
    if (!text.empty()) {
      text += ", ";
    }
    text += (holder.program.empty() ? std::string("a program") : holder.program) + " (pid " +
            std::to_string(holder.pid) + ")";
  }
  return text;
}

std::string PortInUseText(const std::string& portPath, const std::vector<PortHolder>& others) {
  std::string text = "Serial port " + portPath + " is in use by another program";
  if (!others.empty()) {
    text += ", " + DescribeHolders(others);
  }
  return text + ": close that program or wait until it is done, then try again";
}

std::string PortsInUseText(const std::vector<std::string>& portPaths) {
  std::string text;
  for (const std::string& port : portPaths) {
    if (!text.empty()) {
      text += "\n";
    }
    text += PortInUseText(port, OtherProgramsUsing(port));
  }
  return text;
}

}  // namespace orvan
