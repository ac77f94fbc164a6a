#include "port_option.h"

#include "serial/port_holders.h"

namespace orvan::cli {

CLI::Option* AddPortOption(CLI::App& command, std::vector<std::string>& ports,
                           const std::string& description) {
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
  // Said once here so that every command names the remote form the same way.
  const std::string remote =
      "\nA port on another computer, served over the network by RFC 2217 (ser2net, a serial\n"
      "device server), is rfc2217://HOST:PORT (an IPv6 HOST in brackets)";
  return command.add_option("--port", ports, description + remote)
      ->allow_extra_args(false)
      ->check(notAnOption);
}

std::string PortsInUseText(const std::vector<std::string>& ports) {
  return orvan::PortsInUseText(ports);
}

}  // namespace orvan::cli
