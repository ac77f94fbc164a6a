// The command line of orvan-fwupdate-gui.exe: `--port NAME` (repeatable) names the serial
// ports to search instead of the system's list; `--help` explains; `--version` names the version.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::win32 {

struct GuiCommandLine {
  std::vector<std::string> ports;
  bool help = false;
  bool version = false;
  std::string error;  // empty when the command line is good
};

// `arguments` without the program's name.
GuiCommandLine ParseGuiCommandLine(std::span<const std::string> arguments);

// The help text, also shown (after the error) for a bad command line.
std::string GuiUsage(std::string_view programName);

}  // namespace orvan::win32
