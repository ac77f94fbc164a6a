#include "json_text.h"

#include <cstddef>
#include <string_view>

namespace orvan::cli {
namespace {

using Json = nlohmann::ordered_json;

bool IsContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

// The length of the valid UTF-8 sequence at the start of text, or 0 when there is none there:
// no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t SequenceLength(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (text.size() < length || !IsContinuation(at(1), low, high)) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(at(i))) {
      return 0;
    }
  }
  return length;
}

// The text with U+FFFD for each byte outside a valid sequence; false when there was none.
bool Readable(std::string_view text, std::string& readable) {
  bool replaced = false;
  readable.clear();
  while (!text.empty()) {
    const std::size_t length = SequenceLength(text);
    if (length == 0) {
      readable += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      replaced = true;
    } else {
      readable.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return replaced;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

Json Escaped(const Json& value) {
  std::string readable;
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) {
      Readable(key, readable);
      const std::string name = readable;
      if (member.is_string() && Readable(member.get_ref<const std::string&>(), readable)) {
        out[name] = readable;
        out[name + "_hex"] = Hex(member.get_ref<const std::string&>());
      } else {
        out[name] = Escaped(member);
      }
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) {
      out.push_back(Escaped(element));
    }
    return out;
  }
  if (value.is_string() && Readable(value.get_ref<const std::string&>(), readable)) {
    return readable;  // a list holds only the tool's own texts; this is never reached for them
  }
  return value;
}

}  // namespace

std::string JsonText(const nlohmann::ordered_json& value, int indent) {
  return Escaped(value).dump(indent);
}

}  // namespace orvan::cli
