// Draws the dialog's pictures: icon 157 (48 x 48) and logo bitmap 162 (302 x 85), both our
// own art: a ring with an upward arrow (the update mark) and the word "Orvan".
// Usage: orvan-make-art ICON.png LOGO.png   (run with QT_QPA_PLATFORM=offscreen)
// The outputs are committed beside this file and shipped as Qt resources.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

const QColor kBlue(0x1f, 0x5f, 0xa8);
const QColor kTeal(0x2b, 0xa8, 0x9a);

// The mark inside `box`: a ring and an arrow pointing up through its centre.
void DrawMark(QPainter& painter, const QRectF& box) {
  const double size = box.width();
  painter.setPen(Qt::NoPen);
  painter.setBrush(kBlue);
  painter.drawRoundedRect(box, size * 0.2, size * 0.2);

  QPen ring(Qt::white, size * 0.1);
  ring.setCapStyle(Qt::RoundCap);
  painter.setPen(ring);
  painter.setBrush(Qt::NoBrush);
  const QRectF ringBox = box.adjusted(size * 0.2, size * 0.2, -size * 0.2, -size * 0.2);
  painter.drawArc(ringBox, 120 * 16, 300 * 16);  // open at the top for the arrow

  QPainterPath arrow;
  const double cx = box.center().x();
  arrow.moveTo(cx, box.top() + size * 0.08);
  arrow.lineTo(cx + size * 0.17, box.top() + size * 0.3);
  arrow.lineTo(cx + size * 0.06, box.top() + size * 0.3);
  arrow.lineTo(cx + size * 0.06, box.top() + size * 0.62);
  arrow.lineTo(cx - size * 0.06, box.top() + size * 0.62);
  arrow.lineTo(cx - size * 0.06, box.top() + size * 0.3);
  arrow.lineTo(cx - size * 0.17, box.top() + size * 0.3);
  arrow.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(kTeal);
  painter.drawPath(arrow);
}

QImage MakeIcon() {
  QImage image(48, 48, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  DrawMark(painter, QRectF(1, 1, 46, 46));
  return image;
}

// The visible art stays in the left 240 pixels: the picture control lies partly under the
// group box to its right, and the rest of the bitmap is transparent.
QImage MakeLogo() {
  QImage image(302, 85, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  DrawMark(painter, QRectF(4, 12, 60, 60));

  QFont font("Liberation Sans");
  font.setPixelSize(44);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(kBlue);
  painter.drawText(QRectF(74, 8, 170, 56), Qt::AlignLeft | Qt::AlignVCenter, "Orvan");

  QFont small("Liberation Sans");
  small.setPixelSize(12);
  painter.setFont(small);
  painter.setPen(kTeal);
  painter.drawText(QRectF(76, 58, 170, 16), Qt::AlignLeft | Qt::AlignVCenter, "firmware update");
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvan-make-art ICON.png LOGO.png\n");
    return 2;
  }
  if (!MakeIcon().save(argv[1]) || !MakeLogo().save(argv[2])) {
    std::fprintf(stderr, "orvan-make-art: cannot write the pictures\n");
    return 1;
  }
  return 0;
}
