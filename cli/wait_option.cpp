/*
 * Adds --wait with a validator that judges the text as typed, before CLI11 stores it in seconds.
 */
#include "wait_option.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace orvan::cli {

CLI::Option* AddWaitOption(CLI::App& command, double& seconds, const std::string& description) {
  const CLI::Validator range(
      [](std::string& input) -> std::string {
        double value = 0;
        const char* end = input.data() + input.size();
        const auto [stop, error] = std::from_chars(input.data(), end, value);
        // "10s" parses as 10 but stops before the end, so it fails. "nan" parses whole and passes
        // both range comparisons; only isfinite rejects it.
        if (error != std::errc() || stop != end || !std::isfinite(value) || value < 0 ||
            value > kMaxWaitSeconds) {
          return "must be a number of seconds from 0 to 86400 (24 hours), not " + input;
        }
        // An empty string tells CLI11 the value is accepted.
        return {};
      },
      "SECONDS 0..86400");
  return command.add_option("--wait", seconds, description + " (0 to 86400, that is 24 hours)")
      ->check(range);
}

}  // namespace orvan::cli
