// The dialog's fonts and the conversion of dialog units to pixels, done the way the
// platform of the dialog template does it.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

#include "app/dialog_template.h"

namespace orvan::gui {

// The face that draws text asked for in `face`: the face itself when installed, else a
// metric-compatible stand-in ("Liberation Sans" for "Arial"), else the nearest sans face.
QString ResolveFace(const QString& face);

// The template font: `points` at the screen's logical resolution.
QFont MakeDialogFont(const dialog::DialogTemplate& dialog);

// An Arial font given by cell height (ascent + descent) and average character width in
// pixels: the glyphs are scaled horizontally until the face's average width is `width`.
QFont MakeArialFont(const dialog::ArialFontSpec& spec);

// Horizontal base unit: the average width of the 52 Latin letters, rounded; vertical: the
// font's cell height. A dialog unit is a quarter of the first and an eighth of the second.
struct DialogBaseUnits {
  int x = 0;
  int y = 0;
};
DialogBaseUnits BaseUnitsOf(const QFont& font);
int DluToPixelsX(const DialogBaseUnits& units, int dlu);
int DluToPixelsY(const DialogBaseUnits& units, int dlu);
QRect DluToPixels(const DialogBaseUnits& units, int x, int y, int w, int h);

}  // namespace orvan::gui
