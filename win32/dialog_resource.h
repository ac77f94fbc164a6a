// Reading and rewriting an extended dialog template (the binary form that the resource
// compiler makes of a DIALOGEX statement). The dialog reads template 102 from its own
// resources and, when the template's face is not installed, creates the window from a copy
// with another face; the tests read the template to compare it with the dialog's table.
// Portable: it works on bytes and needs no window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvan::win32 {

// A name that is either text or a 16-bit number (the template's "sz_Or_Ord").
struct NameOrNumber {
  std::u16string text;
  std::optional<std::uint16_t> number;

  bool operator==(const NameOrNumber&) const = default;
};

struct DialogItem {
  std::uint32_t helpId = 0;
  std::uint32_t exStyle = 0;
  std::uint32_t style = 0;
  std::int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::int32_t id = 0;
  NameOrNumber windowClass;  // a number for the predefined classes (0x0080 = button ...)
  NameOrNumber text;         // a number for a picture's resource
  std::vector<std::byte> extra;
};

struct DialogTemplateEx {
  std::uint32_t helpId = 0;
  std::uint32_t exStyle = 0;
  std::uint32_t style = 0;
  std::int16_t x = 0, y = 0, cx = 0, cy = 0;
  NameOrNumber menu;
  NameOrNumber windowClass;
  std::u16string title;
  bool hasFont = false;  // DS_SETFONT or DS_SHELLFONT: the font fields below are present
  std::uint16_t pointSize = 0;
  std::uint16_t weight = 0;
  std::uint8_t italic = 0;
  std::uint8_t charset = 0;
  std::u16string typeface;
  std::vector<DialogItem> items;
};

// Predefined control classes, as the template numbers them.
inline constexpr std::uint16_t kButtonClass = 0x0080;
inline constexpr std::uint16_t kEditClass = 0x0081;
inline constexpr std::uint16_t kStaticClass = 0x0082;

// Nothing when the bytes are not a whole extended template.
std::optional<DialogTemplateEx> ParseDialogTemplateEx(std::span<const std::byte> bytes);

// A copy of the template with another font face; every other byte keeps its meaning (the
// controls keep their DWORD alignment). Nothing when the template cannot be read or has no
// font.
std::optional<std::vector<std::byte>> WithTypeface(std::span<const std::byte> bytes,
                                                   std::u16string_view typeface);

}  // namespace orvan::win32
