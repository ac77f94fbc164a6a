/*
 * Paints the whole group box itself: first the two-line frame, then, when there is a title, a
 * patch of window colour over the frame's top edge with the title on it. The order matters, since
 * the patch has to cover the lines.
 */
#include "template_group_box.h"

#include <QFontMetrics>
#include <QPainter>

namespace orvan::gui {

void TemplateGroupBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics(font());
  // With a font height of 15 the frame starts at 7.
  const int frameTop = metrics.height() / 2;
  const QRect frame = rect().adjusted(0, frameTop, -1, -1);

  // An etched frame: a shadow line with a light line one pixel inside it.
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(frame.adjusted(0, 0, -1, -1));
  painter.setPen(palette().color(QPalette::Light));
  painter.drawRect(frame.adjusted(1, 1, 0, 0));

  if (title().isEmpty())
    return;
  const int indent = metrics.averageCharWidth();
  const int textWidth = metrics.horizontalAdvance(title());
  const QRect titleBox(indent, 0, textWidth + 4, metrics.height());
  painter.fillRect(titleBox, palette().color(QPalette::Window));
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(titleBox.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, title());
}

}  // namespace orvan::gui
