// The bytes of a settings file that this platform's writes make: the lines of `lfText` with
// the platform's line end (CRLF on Windows, LF elsewhere).
#pragma once

#include <string>
#include <string_view>

namespace orvan::test {

std::string SettingsLines(std::string_view lfText);

}  // namespace orvan::test
