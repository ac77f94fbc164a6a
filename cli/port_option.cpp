#include "port_option.h"

#include "serial/port_holders.h"

namespace orvan::cli {

CLI::Option* AddPortOption(CLI::App& command, std::vector<std::string>& ports,
                           const std::string& description) {
  const CLI::Validator notAnOption(
      [](std::string& value) -> std::string {
        if (!value.empty() && value.front() == '-') {
          return "expects a port's name, but " + value +
                 " is an option (write a port whose name begins with '-' as ./" + value + ")";
        }
        return "";
      },
      "PORT");
  return command.add_option("--port", ports, description)
      ->allow_extra_args(false)
      ->check(notAnOption);
}

std::string PortsInUseText(const std::vector<std::string>& ports) {
  return orvan::PortsInUseText(ports);
}

}  // namespace orvan::cli
