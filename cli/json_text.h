// JSON text for everything the command line prints. Text from outside (paths, port names,
// sysfs strings, program names) need not be UTF-8, so one rule keeps every JSON text valid and
// every byte of such a text recoverable:
// - a string that is valid UTF-8 is printed as it is;
// - a string that is not is printed with U+FFFD in place of each byte that is not part of a
//   valid UTF-8 sequence, and the object that holds it gets, right after it, a member named
//   "<name>_hex" with all the string's bytes as lowercase hex digits, two per byte.
// A caller that needs the exact bytes takes "<name>_hex" when it is there, else the string.
// The tool puts outside text only in object members, never directly in a list.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace orvan::cli {

// The rule in the words of --help, for every option that prints JSON.
inline constexpr const char* kJsonTextHelp =
    "A text that is not UTF-8 (a path, say) keeps its bytes: it shows U+FFFD for each byte "
    "that is not UTF-8, and a member \"<name>_hex\" after it holds all its bytes in hex.";

// The value as JSON text (indented by `indent` spaces, or on one line when it is -1).
std::string JsonText(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace orvan::cli
