#include "dialog_fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <cmath>

namespace orvan::gui {
namespace {

// Faces with the same advance widths and vertical metrics, for faces that may be missing.
// "Myriad Pro" has no free twin; the Arial twin keeps the template's proportions closest.
const QStringList& StandIns(const QString& face) {
  static const QStringList arial{"Liberation Sans", "Arimo"};
  static const QStringList sans{"Liberation Sans", "Arimo", "DejaVu Sans"};
  return face.compare("Arial", Qt::CaseInsensitive) == 0 ? arial : sans;
}

double LogicalDpiY() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
}

// Windows rounds dialog-unit products half away from zero (MulDiv).
int MulDiv(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator
                                       : -((-product + half) / denominator));
}

}  // namespace

QString ResolveFace(const QString& face) {
  const QStringList families = QFontDatabase::families();
  if (families.contains(face, Qt::CaseInsensitive))
    return face;
  for (const QString& candidate : StandIns(face)) {
    if (families.contains(candidate, Qt::CaseInsensitive))
      return candidate;
  }
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont MakeDialogFont(const dialog::DialogTemplate& dialog) {
  QFont font(ResolveFace(
      QString::fromUtf8(dialog.fontFace.data(), static_cast<qsizetype>(dialog.fontFace.size()))));
  // Character height of points/72 inch, rounded to whole pixels as the platform does.
  font.setPixelSize(static_cast<int>(std::lround(dialog.fontPoints * LogicalDpiY() / 72.0)));
  font.setWeight(QFont::Normal);
  return font;
}

QFont MakeArialFont(const dialog::ArialFontSpec& spec) {
  QFont font(ResolveFace("Arial"));
  font.setWeight(static_cast<QFont::Weight>(spec.weight));
  font.setStyleStrategy(QFont::PreferDefault);

  // A positive height is the cell height: find the em size whose ascent + descent fills it.
  QFont probe = font;
  probe.setPixelSize(1000);
  const double cellPerEm = QFontMetricsF(probe).height() / 1000.0;
  const double emPixels = spec.height / cellPerEm;
  font.setPointSizeF(emPixels * 72.0 / LogicalDpiY());

  // The width is the face's own average character width (from its font tables), as the
  // platform scales a font created with a width.
  const double naturalAverage = QFontMetricsF(probe).averageCharWidth() / 1000.0 * emPixels;
  font.setStretch(static_cast<int>(std::lround(100.0 * spec.width / naturalAverage)));
  return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int extent = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {(extent / 26 + 1) / 2, metrics.height()};
}

int DluToPixelsX(const DialogBaseUnits& units, int dlu) {
  return MulDiv(dlu, units.x, 4);
}
int DluToPixelsY(const DialogBaseUnits& units, int dlu) {
  return MulDiv(dlu, units.y, 8);
}

QRect DluToPixels(const DialogBaseUnits& units, int x, int y, int w, int h) {
  // Position and size are converted separately, as the platform creates template controls.
  return QRect(DluToPixelsX(units, x), DluToPixelsY(units, y), DluToPixelsX(units, w),
               DluToPixelsY(units, h));
}

}  // namespace orvan::gui
