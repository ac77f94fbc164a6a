#include "command_line.h"

namespace orvan::win32 {

GuiCommandLine ParseGuiCommandLine(std::span<const std::string> arguments) {
  GuiCommandLine result;
  constexpr std::string_view kPort = "--port";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h" || argument == "/?") {
      result.help = true;
    } else if (argument == "--version") {
      result.version = true;
    } else if (argument == kPort) {
      // An option name is never a port name: "--port --help" lacks the port.
      if (i + 1 >= arguments.size() || arguments[i + 1].starts_with("-")) {
        result.error = "--port needs a port name (for example --port COM3)";
        break;
      }
      result.ports.push_back(arguments[++i]);
    } else if (argument.starts_with(kPort) && argument.size() > kPort.size() &&
               argument[kPort.size()] == '=') {
      const std::string_view name = argument.substr(kPort.size() + 1);
      if (name.empty()) {
        result.error = "--port needs a port name (for example --port COM3)";
        break;
      }
      result.ports.emplace_back(name);
    } else {
      result.error = (argument.starts_with("-") ? "unknown option: " : "unexpected argument: ") +
                     std::string(argument);
      break;
    }
  }
  return result;
}

std::string GuiUsage(std::string_view programName) {
  return "Usage: " + std::string(programName) +
         " [--port NAME]...\n\n"
         "Opens the Orvan Aulo FW Update Tool dialog.\n\n"
         "  --port NAME   search the device on this serial port (for example COM3) instead of\n"
         "                the ports that Windows lists; repeat it for several ports.\n"
         "  --help        show this text.\n"
         "  --version     show the program's version.\n\n"
         "The last accepted image is remembered in \"Orvan Aulo FW Update Tool.ini\" in the\n"
         "folder the program is started in.";
}

}  // namespace orvan::win32
