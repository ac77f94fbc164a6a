/*
 * Works out a caption, a key filter, window positions and scaled lengths from plain values, with
 * no shared state.
 */
#include "window_rules.h"

#include <algorithm>

namespace orvan::win32 {
namespace {

constexpr std::uint32_t kKeyDown = 0x0100;  // WM_KEYDOWN
constexpr std::uintptr_t kEnter = 0x0D;     // VK_RETURN
constexpr std::uintptr_t kEscape = 0x1B;    // VK_ESCAPE
constexpr unsigned kDefaultDpi = 96;

}  // namespace

std::string ProgramTitle(std::string_view modulePath) {
  const auto slash = modulePath.find_last_of("\\/");
  std::string_view name =
      slash == std::string_view::npos ? modulePath : modulePath.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // A name's leading dot is no extension: ".exe" stays whole.
  if (dot != std::string_view::npos && dot > 0)
    name = name.substr(0, dot);
  return std::string(name);
}

bool IsSwallowedKey(std::uint32_t message, std::uintptr_t key) {
  return message == kKeyDown && (key == kEnter || key == kEscape);
}

IconOrigin MinimisedIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
  return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

IconOrigin CentredOver(const ScreenRect& over, int width, int height, const ScreenRect& area) {
  int x = over.left + (over.right - over.left - width) / 2;
  int y = over.top + (over.bottom - over.top - height) / 2;
  // The left bound is applied last, so it wins for a window wider than the area: width 1200 in
  // 0..1024 gives -88, then -176, then 0.
  x = std::max(std::min(x, area.right - width), area.left);
  y = std::max(std::min(y, area.bottom - height), area.top);
  return {x, y};
}

int ScaleForDpi(int pixels, unsigned dpi) {
  const long long product = static_cast<long long>(pixels) * dpi;
  const long long half = kDefaultDpi / 2;
  // Adding half the divisor rounds to nearest: 14 at 120 dpi gives (1680 + 48) / 96 = 18. Negative
  // products are negated first because division truncates toward zero.
  return static_cast<int>(product >= 0 ? (product + half) / kDefaultDpi
                                       : -((-product + half) / kDefaultDpi));
}

}  // namespace orvan::win32
