// --wait SECONDS of `detect` and `update`: how long to look for the device. A finite number of
// seconds from 0 to a day; anything else (1e300, nan, inf, a negative number) is a usage error,
// so that no value can overflow the deadline and end the wait at once.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace orvan::cli {

inline constexpr double kMaxWaitSeconds = 24 * 60 * 60;

CLI::Option* AddWaitOption(CLI::App& command, double& seconds, const std::string& description);

}  // namespace orvan::cli
