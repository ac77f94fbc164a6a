// Display form of version numbers ("123" -> "1.23") and the placeholder texts of the
// model and version labels.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvan {

inline constexpr std::string_view kNoSectionText = "0.00";   // the image lacks the section
inline constexpr std::string_view kNoVersionText = "_.__";   // no valid version to show
inline constexpr std::string_view kNoModelText = "___";      // no model to show
inline constexpr std::string_view kAuloModelText = "Aulo";   // model code 3
inline constexpr std::string_view kUnknownModelText = "??";  // any other device model code

// Decimal text of a version -> display text; no text when the input is not 1..4 characters.
std::optional<std::string> VersionText(std::string_view digits);

// "%d" of a number, the form in which versions are held and compared.
std::string DecimalText(unsigned value);

}  // namespace orvan
