/*
 * Holds the main dialog's layout as compile-time tables and answers lookups in them. The template
 * carries a span over the control table, not a copy, so the template and FindControl hand out the
 * same rows, which live in static storage and stay valid for the whole run. Row order matters: a
 * group box may stand after a control it frames, and TakesMouse tells which kinds must let clicks
 * pass.
 */
#include "app/dialog_template.h"

#include <array>

#include "app/controls.h"
#include "protocol/texts.h"

namespace orvan::dialog {
namespace {

using K = ControlKind;
using F = FontRole;
// Bits 16 | 128 = 144, shared by the model and version labels. The status text and the status line
// differ, being centred and right-aligned.
constexpr std::uint32_t kLabel = kAlignLeft | kVCenter;

// clang-format off
constexpr std::array kControls{
  //           id           kind            text                    x    y    w    h  style                                     font
  ControlSpec{ctl::kOpen,        K::PushButton, "Open",               182,  24,  59,  15, kTabStop | kAlignCenter | kVCenter,        F::Button},
  ControlSpec{ctl::kFileName,    K::Edit,       "",                   247,  24, 119,  14, kBorder | kReadOnly | kAutoHScroll | kTabStop, F::Button},
  ControlSpec{ctl::kStart,       K::PushButton, "Start FW Update",    180, 156,  60,  15, kTabStop,                                  F::Button},
  ControlSpec{ctl::kOverwrite,   K::CheckBox,   "FW Overwrite",       307, 160,  54,   9, kTabStop,                                  F::Group},
  ControlSpec{ctl::kProgress,    K::ProgressBar,"Progress1",          180, 178, 180,  12, kBorder | kSmooth,                         F::Dialog},
  ControlSpec{ctl::kDeviceMain,  K::StaticText, "",                   103,  79,  33,  13, kLabel,                                    F::Label},
  ControlSpec{ctl::kDeviceGps,   K::StaticText, "",                   103, 115,  33,  13, kLabel,                                    F::Label},
  ControlSpec{ctl::kFileMain,    K::StaticText, "",                   273,  79,  33,  13, kLabel,                                    F::Label},
  ControlSpec{ctl::kDeviceSub,   K::StaticText, "",                   103,  97,  33,  13, kLabel,                                    F::Label},
  ControlSpec{1015,              K::GroupBox,   "Product FW Version",  11,  45, 152,  99, 0,                                         F::Group},
  ControlSpec{ctl::kDeviceModel, K::StaticText, "",                    61,  60,  33,  13, kLabel,                                    F::Label},
  ControlSpec{ctl::kFileModel,   K::StaticText, "",                   229,  60,  33,  13, kLabel,                                    F::Label},
  ControlSpec{ctl::kFileGps,     K::StaticText, "",                   273, 115,  33,  13, kLabel,                                    F::Label},
  ControlSpec{ctl::kFileSub,     K::StaticText, "",                   273,  97,  33,  13, kLabel,                                    F::Label},
  ControlSpec{1021,              K::GroupBox,   "",                   169, 146, 203,  62, 0,                                         F::Dialog},
  ControlSpec{1022,              K::GroupBox,   "Device Detection Status", 11, 9, 152, 29, 0,                                        F::Group},
  ControlSpec{1024,              K::StaticText, "Model:",              22,  60,  33,  13, kLabel,                                    F::Label},
  ControlSpec{ctl::kDeviceStatus,K::StaticText, "",                    30,  19, 100,  14, kAlignCenter,                              F::Status},
  ControlSpec{1025,              K::StaticText, "Version",             22,  79,  33,  13, kLabel,                                    F::Label},
  ControlSpec{1028,              K::StaticText, "Model:",             182,  60,  33,  13, kLabel,                                    F::Label},
  ControlSpec{1029,              K::StaticText, "Version",            182,  79,  33,  13, kLabel,                                    F::Label},
  ControlSpec{1014,              K::GroupBox,   "FW File Version",    169,   9, 204, 135, 0,                                         F::Group},
  ControlSpec{ctl::kStatusLine,  K::StaticText, "",                   237, 192, 121,   8, kAlignRight,                               F::Group},
  ControlSpec{1026,              K::StaticText, "Main:",               61,  79,  33,  13, kLabel,                                    F::Label},
  ControlSpec{1027,              K::StaticText, "Sub:",                61,  97,  33,  13, kLabel,                                    F::Label},
  ControlSpec{1030,              K::StaticText, "GPS:",                61, 115,  33,  13, kLabel,                                    F::Label},
  ControlSpec{1031,              K::StaticText, "Main:",              229,  79,  33,  13, kLabel,                                    F::Label},
  ControlSpec{1032,              K::StaticText, "Sub:",               229,  97,  33,  13, kLabel,                                    F::Label},
  ControlSpec{1033,              K::StaticText, "GPS:",               229, 115,  33,  13, kLabel,                                    F::Label},
  ControlSpec{ctl::kLogo,        K::Picture,    ":/orvan/logo_162.png", 11, 154,  27,  32, kRealSizeImage,                           F::None},
};

// Dialog and None have no row, so a lookup by role must cope with finding nothing: the progress
// bar and group box 1021 carry Dialog, the logo None.
constexpr std::array kFonts{
  ArialFontSpec{F::Group,  14,  6, 300},
  ArialFontSpec{F::Button, 14,  7, 300},
  ArialFontSpec{F::Status, 23, 10, 900},
  ArialFontSpec{F::Label,  16,  8, 300},
};
// clang-format on

constexpr DialogTemplate kTemplate{102, text::kCaption, 381, 218, "Myriad Pro", 9, kControls};

}  // namespace

const DialogTemplate& MainDialogTemplate() {
  return kTemplate;
}

// Decides by kind alone, whatever the style or position. Open, for example, starts at (182, 24),
// inside group box 1014, which covers x 169 to 373 and y 9 to 144 and comes later in the table; if
// GroupBox gave true, the box would take the button's click.
bool TakesMouse(ControlKind kind) {
  // Without a default label, a compiler that warns about unhandled enumerators can point here when
  // a kind is added.
  switch (kind) {
    case ControlKind::StaticText:
    case ControlKind::GroupBox:
    case ControlKind::Picture:
      return false;
    case ControlKind::PushButton:
    case ControlKind::Edit:
    case ControlKind::CheckBox:
    case ControlKind::ProgressBar:
      return true;
  }
  // Reached only when kind holds a value that is no enumerator, for instance from a cast.
  return true;
}

// Scans from the top and returns a pointer to the row itself, which the caller must not free. Ids
// are unique in the table; of two equal ones, only the first could be found.
const ControlSpec* FindControl(int id) {
  for (const auto& control : kControls) {
    if (control.id == id)
      return &control;
  }
  // Callers must test for null. The id -1 can't serve as a "no control" mark, because the status
  // line uses it and FindControl(-1) returns that row.
  return nullptr;
}

// The span takes its length from the array, so a row added there reaches callers without a change
// here.
std::span<const ArialFontSpec> DialogFonts() {
  return kFonts;
}

}  // namespace orvan::dialog
