// A check box that takes a click anywhere on its area, as the dialog template's platform has
// it, not only on the box and its text.
#pragma once

#include <QCheckBox>

namespace orvan::gui {

class TemplateCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  bool hitButton(const QPoint& pos) const override;
};

}  // namespace orvan::gui
