// Display form of version numbers ("123" -> "1.23"). The placeholders that labels show where
// there is no version are in texts.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvan {

// Decimal text of a version -> display text; no text when the input is not 1..4 characters.
std::optional<std::string> VersionText(std::string_view digits);

// "%d" of a number, the form in which versions are held and compared.
std::string DecimalText(unsigned value);

}  // namespace orvan
