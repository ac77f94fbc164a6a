/*
 * Decides for Qt's mouse handling which points press the check box.
 */
#include "template_check_box.h"

namespace orvan::gui {

bool TemplateCheckBox::hitButton(const QPoint& pos) const {
  return rect().contains(pos);
}

}  // namespace orvan::gui
