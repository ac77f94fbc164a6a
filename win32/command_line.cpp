#include "command_line.h"

#include <algorithm>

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

namespace {

struct UsageOption {
  std::string_view name;
  std::string_view text;
};

constexpr UsageOption kUsageOptions[] = {
    {"--port NAME",
     "search the device on this serial port (for example COM3) instead of the ports that "
     "Windows lists; repeat it for several ports. A port served over the network (RFC 2217, "
     "as by ser2net) is rfc2217://HOST:PORT."},
    {"--help", "show this text."},
    {"--version", "show the program's version."},
};
constexpr std::string_view kUsageIntro = "Opens the Orvan Aulo FW Update Tool dialog.";
constexpr std::string_view kUsageSettings =
    "The last accepted image is remembered in \"Orvan Aulo FW Update Tool.ini\" in the folder "
    "the program is started in.";

// One line of the text, wrapped: its first line starts with `prefix`, the others with `indent`.
void WrapLine(std::string_view prefix, std::string_view line, std::size_t columns,
              std::string_view indent, std::string& out) {
  std::string current(prefix);
  bool hasWord = false;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    const std::string_view word = line.substr(start, end - start);
    start = end + 1;
    if (word.empty())
      continue;
    if (hasWord && current.size() + 1 + word.size() > columns) {
      out += current;
      out += '\n';
      current = indent;
    } else if (hasWord) {
      current += ' ';
    }
    current += word;
    hasWord = true;
  }
  out += current;
}

}  // namespace

std::string WrapText(std::string_view text, std::size_t columns, std::string_view prefix,
                     std::string_view indent) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    WrapLine(start == 0 ? prefix : indent, text.substr(start, end - start), columns, indent, out);
    if (end == std::string_view::npos)
      return out;
    out += '\n';
    start = end + 1;
  }
}

std::string GuiUsage(std::string_view programName, UsageLayout layout) {
  const bool console = layout == UsageLayout::Console;
  const std::size_t columns = console ? kConsoleColumns : kMessageBoxColumns;
  std::string text = WrapText("Usage: " + std::string(programName) + " [--port NAME]...", columns);
  text += "\n\n" + WrapText(kUsageIntro, columns) + "\n\n";
  // The console's layout puts the options' texts in a column; a message box, whose font is
  // proportional, puts each below its option's name.
  constexpr std::size_t kTextColumn = 16;
  const std::string indent(console ? kTextColumn : 4, ' ');
  for (const UsageOption& option : kUsageOptions) {
    std::string name = "  " + std::string(option.name);
    if (console)
      name.resize(kTextColumn, ' ');
    else
      text += std::string(option.name) + "\n";
    text += WrapText(option.text, columns, console ? name : indent, indent) + "\n";
  }
  text += '\n' + WrapText(kUsageSettings, columns);
  return text;
}

}  // namespace orvan::win32
