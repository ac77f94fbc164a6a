/*
 * Defines the --port option with its check of each value, and passes the in-use text on from the
 * serial code.
 */
#include "port_option.h"

#include "serial/port_help.h"
#include "serial/port_holders.h"

namespace orvan::cli {

CLI::Option* AddPortOption(CLI::App& command, std::vector<std::string>& ports,
                           const std::string& description) {
  // CLI11 takes a returned text as the error and an empty one as acceptance.
  const CLI::Validator notAnOption(
      [](std::string& value) -> std::string {
        if (value.empty()) {
          return "expects a port's name, but the value is empty";
        }
        if (value.front() == '-') {
          return "expects a port's name, but " + value +
                 " is an option (write a port whose name begins with '-' as ./" + value + ")";
        }
        return "";
      },
      "PORT");
  // Every command, and both dialogs, name the remote form in the same words.
  constexpr std::size_t kColumns = 82;
  const std::string remote = "\n" + WrapText(RemotePortHelp(), kColumns);
  // Without allow_extra_args(false), `--port A B` would take B as a second port.
  return command.add_option("--port", ports, description + remote)
      ->allow_extra_args(false)
      ->check(notAnOption);
}

std::string PortsInUseText(const std::vector<std::string>& ports) {
  // The qualifier matters: unqualified, this function would call itself without end.
  return orvan::PortsInUseText(ports);
}

}  // namespace orvan::cli
