// Dialog template 102: the main dialog's caption, size, font and every control, as one table
// in dialog units. The window is built from this table, and the tests check the window
// against it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orvan::dialog {

enum class ControlKind { PushButton, Edit, CheckBox, ProgressBar, StaticText, GroupBox, Picture };

// Whether a control of this kind takes the mouse. Group boxes, static texts and pictures let
// a click through to the control below them, so a control framed by a group box (which comes
// later in the template and so lies above it) stays clickable.
bool TakesMouse(ControlKind kind);

// The four Arial fonts of the dialog, and the dialog font for the controls that keep it.
enum class FontRole { Dialog, Group, Button, Status, Label, None };

// Control style bits (only those the window needs).
enum Style : std::uint32_t {
  kTabStop = 1u << 0,
  kBorder = 1u << 1,
  kReadOnly = 1u << 2,
  kAutoHScroll = 1u << 3,
  kAlignLeft = 1u << 4,
  kAlignCenter = 1u << 5,
  kAlignRight = 1u << 6,
  kVCenter = 1u << 7,
  kSmooth = 1u << 8,
  kRealSizeImage = 1u << 9,  // the picture control takes the bitmap's own size
};

struct ControlSpec {
  int id;
  ControlKind kind;
  std::string_view text;  // for a picture: the resource path of its bitmap
  int x, y, w, h;         // dialog units
  std::uint32_t style;
  FontRole font;
};

struct DialogTemplate {
  int id;
  std::string_view caption;
  int w, h;  // dialog units
  std::string_view fontFace;
  int fontPoints;
  std::span<const ControlSpec> controls;  // template order = creation order = tab order
};

const DialogTemplate& MainDialogTemplate();
const ControlSpec* FindControl(int id);

// The Arial fonts: cell height and average character width in pixels, and the weight.
struct ArialFontSpec {
  FontRole role;
  int height;
  int width;
  int weight;
};
std::span<const ArialFontSpec> DialogFonts();

}  // namespace orvan::dialog
