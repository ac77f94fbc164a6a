/*
 * Looks up the screen reader texts of a dialog control by its number in a fixed table and sets
 * them on the Qt widget that stands for the control. The table holds plain UTF-8 literals, which
 * become QStrings at each lookup. Nothing is cached or changed between calls, so the lookup can be
 * used without a widget and in any order.
 */
#include "accessible_texts.h"

#include <QWidget>

#include "app/controls.h"
#include "app/dialog_template.h"

namespace orvan::gui {

namespace {

// Holds pointers to string literals rather than QStrings, so that the whole table can be
// constexpr.
struct Entry {
  int control;
  // "" where the table gives no name of its own; ApplyAccessibleText then leaves the widget's name
  // alone.
  const char* name;
  const char* description;
};

// clang-format off
constexpr Entry kEntries[] = {
  {ctl::kOpen,         "",                        "Choose the firmware image file (*.bin)"},
  {ctl::kFileName,     "File name",               "The name of the chosen firmware image file"},
  {ctl::kStart,        "",                        "Send the image's sections whose versions differ from the device's"},
  {ctl::kOverwrite,    "",                        "Send every section of the image, whatever the device's versions"},
  {ctl::kProgress,     "Update progress",         "How far the firmware update has come"},
  {ctl::kDeviceStatus, "Device detection status", "Whether the device is detected"},
  {ctl::kDeviceModel,  "Device model",            "The model of the detected device"},
  {ctl::kDeviceMain,   "Device Main version",     "The Main firmware version the device runs"},
  {ctl::kDeviceSub,    "Device Sub version",      "The Sub firmware version the device runs"},
  {ctl::kDeviceGps,    "Device GPS version",      "The GPS firmware version the device runs"},
  {ctl::kFileModel,    "File model",              "The model the chosen image is for"},
  {ctl::kFileMain,     "File Main version",       "The Main firmware version in the chosen image"},
  {ctl::kFileSub,      "File Sub version",        "The Sub firmware version in the chosen image"},
  {ctl::kFileGps,      "File GPS version",        "The GPS firmware version in the chosen image"},
  {ctl::kStatusLine,   "Update status",           "The part of the image being sent"},
  {ctl::kLogo,         "Orvan logo",              "The maker's logo"},
  {1015,               "",                        "The model and firmware versions of the device"},
  {1014,               "",                        "The chosen image file, its model and firmware versions"},
  {1022,               "",                        "Whether the device is detected"},
  {1021,               "Update",                  "Start the firmware update and follow its progress"},
  {1024,               "",                        "Caption of the device model"},
  {1025,               "",                        "Caption of the device's firmware versions"},
  {1026,               "",                        "Caption of the device Main version"},
  {1027,               "",                        "Caption of the device Sub version"},
  {1030,               "",                        "Caption of the device GPS version"},
  {1028,               "",                        "Caption of the file model"},
  {1029,               "",                        "Caption of the file's firmware versions"},
  {1031,               "",                        "Caption of the file Main version"},
  {1032,               "",                        "Caption of the file Sub version"},
  {1033,               "",                        "Caption of the file GPS version"},
};
// clang-format on

}  // namespace

// A linear scan in which the first match wins: the order of the rows does not matter (1030 stands
// before 1028), but a second row for the same number would never be found.
AccessibleText AccessibleTextOf(int control) {
  for (const Entry& entry : kEntries) {
    if (entry.control == control)
      return {QString::fromUtf8(entry.name), QString::fromUtf8(entry.description)};
  }
  // Two null strings, for which isEmpty() is true, so a caller need not tell an unknown number
  // from a row without texts.
  return {};
}

// For 1021 the widget gets the name "Update" and a description; for ctl::kOpen, whose name is "",
// it gets the description only.
void ApplyAccessibleText(QWidget& widget, int control) {
  const AccessibleText text = AccessibleTextOf(control);
  // An accessible name that is set takes the place of the widget's own text for a screen reader,
  // so an empty one is not passed on, and a name set earlier stays.
  if (!text.name.isEmpty())
    widget.setAccessibleName(text.name);
  // Set without a test, unlike the name: a number that is not in the table clears a description
  // the widget had before.
  widget.setAccessibleDescription(text.description);
}

}  // namespace orvan::gui
