// The command line of orvan-fwupdate-gui.exe: `--port NAME` (repeatable) names the serial
// ports to search instead of the system's list; `--help` explains; `--version` names the version.
#pragma once

#include <cstddef>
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

// How the help text is laid out: in columns for a console 80 characters wide, or in lines
// short enough that a message box never wraps them again (each option's text below its name).
enum class UsageLayout { Console, MessageBox };
constexpr std::size_t kConsoleColumns = 79;
constexpr std::size_t kMessageBoxColumns = 48;

// The help text, also shown (after the error) for a bad command line.
std::string GuiUsage(std::string_view programName, UsageLayout layout = UsageLayout::Console);

}  // namespace orvan::win32
