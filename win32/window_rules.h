// Small rules of the dialog's window that need no window, kept apart so they can be tested.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvan::win32 {

// The caption of every message box: the executable's file name without its extension.
std::string ProgramTitle(std::string_view modulePath);

// Enter and Esc pressed in the dialog or any of its controls go no further: Enter never
// presses a button and Esc never closes the dialog.
bool IsSwallowedKey(std::uint32_t message, std::uintptr_t key);

// Where the icon is drawn while the dialog is minimised: centred in the client area, the
// halves rounded as integer division does.
struct IconOrigin {
  int x = 0;
  int y = 0;
  bool operator==(const IconOrigin&) const = default;
};
IconOrigin MinimisedIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

// Where a window of `width` x `height` goes to be centred over `over` (an owner window, or the
// screen's work area), moved as little as it takes to lie inside `area` (the work area); a
// window larger than the area keeps its top-left corner in it.
struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
IconOrigin CentredOver(const ScreenRect& over, int width, int height, const ScreenRect& area);

// A length given in pixels at 96 dots per inch, at `dpi` (rounded half away from zero).
int ScaleForDpi(int pixels, unsigned dpi);

}  // namespace orvan::win32
