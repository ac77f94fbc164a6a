#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "serial/port_help.h"

namespace orvan::win32 {

GuiCommandLine ParseGuiCommandLine(std::span<const std::string> arguments) {
  GuiCommandLine result;
  // The Windows way of asking for help, which CLI11 would read as an option named "?".
  if (std::find(arguments.begin(), arguments.end(), "/?") != arguments.end()) {
    result.help = true;
    return result;
  }
  CLI::App app;
  app.set_help_flag();  // the program shows its own help (in a console or a message box)
  app.allow_windows_style_options(false);  // a port or path may begin with "/"
  app.add_flag("-h,--help", result.help);
  app.add_flag("--version", result.version);
  const CLI::Validator aPortName(
      [](std::string& value) -> std::string {
        if (value.empty())
          return "needs a port name (for example --port COM3)";
        // An option name is never a port name: "--port --help" lacks the port.
        if (value.front() == '-')
          return "needs a port name (for example --port COM3), but " + value + " is an option";
        return "";
      },
      "");
  app.add_option("--port", result.ports)
      ->type_name("NAME")
      ->allow_extra_args(false)
      ->check(aPortName);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    result = GuiCommandLine{};
    result.error = error.what();
  }
  return result;
}

namespace {

struct UsageOption {
  std::string_view name;
  std::string text;
};

constexpr std::string_view kUsageIntro = "Opens the Orvan Aulo FW Update Tool dialog.";
constexpr std::string_view kUsageSettings =
    "The last accepted image is remembered in \"Orvan Aulo FW Update Tool.ini\" in the folder "
    "the program is started in.";

}  // namespace

std::string GuiUsage(std::string_view programName, UsageLayout layout) {
  const UsageOption options[] = {
      {"--port NAME", DialogPortHelp("the ports that Windows lists (for example COM3)")},
      {"--help", "Show this text."},
      {"--version", "Show the program's version."},
  };
  const bool console = layout == UsageLayout::Console;
  const std::size_t columns = console ? kConsoleColumns : kMessageBoxColumns;
  std::string text = WrapText("Usage: " + std::string(programName) + " [--port NAME]...", columns);
  text += "\n\n" + WrapText(kUsageIntro, columns) + "\n\n";
  // The console's layout puts the options' texts in a column; a message box, whose font is
  // proportional, puts each below its option's name.
  constexpr std::size_t kTextColumn = 16;
  const std::string indent(console ? kTextColumn : 4, ' ');
  for (const UsageOption& option : options) {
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
