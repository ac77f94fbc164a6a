/*
 * Returns the text unchanged, since it already has LF line ends.
 */
#include "support/settings_lines.h"

namespace orvan::test {

std::string SettingsLines(std::string_view lfText) {
  return std::string(lfText);
}

}  // namespace orvan::test
