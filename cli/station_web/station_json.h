// JSON text as the station's page and API serve it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace orvan::web {

// One line; a text that is not UTF-8 shows U+FFFD for each byte that is not.
inline std::string DumpJson(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// '<', '>' and '&' only ever stand inside JSON strings: written as \u003c, \u003e and \u0026
// there, the text can go anywhere in a page without a port's or a device's words (`</script>`,
// `<b>x`) ever reading as markup.
inline std::string MarkupSafe(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace orvan::web
