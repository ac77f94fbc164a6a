/*
 * Formats version text by length alone, setting the point before the last two characters.
 */
#include "protocol/version_text.h"

#include <string>

namespace orvan {

std::optional<std::string> VersionText(std::string_view digits) {
  const std::string d(digits);
  switch (d.size()) {
    case 1:
      // Pads with a zero, so "5" gives "0.05".
      return "0.0" + d;
    case 2:
      return "0." + d;
    case 3:
      return d.substr(0, 1) + "." + d.substr(1);
    case 4:
      return d.substr(0, 2) + "." + d.substr(2);
    default:
      return std::nullopt;
  }
}

std::string DecimalText(unsigned value) {
  return std::to_string(value);
}

}  // namespace orvan
