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

// A length given in pixels at 96 dots per inch, at `dpi` (rounded half away from zero).
int ScaleForDpi(int pixels, unsigned dpi);

}  // namespace orvan::win32
