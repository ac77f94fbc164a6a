/*
 * Puts a CR before each LF, so "a\n" becomes "a\r\n"; other characters pass unchanged.
 */
#include "support/settings_lines.h"

namespace orvan::test {

std::string SettingsLines(std::string_view lfText) {
  std::string text;
  for (const char c : lfText) {
    if (c == '\n')
      text += "\r\n";
    else
      text += c;
  }
  return text;
}

}  // namespace orvan::test
