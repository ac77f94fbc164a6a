// The --port option of `detect`, `update` and `ports`, and the words and exit code for a port
// that another program holds.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace orvan::cli {

// Adds --port (repeatable, one port per use) to `command`, its description followed by the
// remote form rfc2217://HOST:PORT. A value that begins with "-" is an option given where a port
// was expected (`detect --port --json`): a usage error, never a port; so is an empty value.
CLI::Option* AddPortOption(CLI::App& command, std::vector<std::string>& ports,
                           const std::string& description);

// "Serial port P is in use by another program, NAME (pid N): close that program or wait until
// it is done, then try again", naming the program where the system shows it; one line per port.
std::string PortsInUseText(const std::vector<std::string>& ports);

}  // namespace orvan::cli
