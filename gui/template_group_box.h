// A group box drawn as the dialog template's platform draws one: the frame's top edge runs
// through the middle of the title, which sits on the frame near its left end.
#pragma once

#include <QGroupBox>

namespace orvan::gui {

class TemplateGroupBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvan::gui
