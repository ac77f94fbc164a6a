// A static text that shows a value (a version, a model, a status): its accessible name says
// what the value is and its accessible value is the text it shows, so a screen reader says
// "Device Main version, 1.23" where a plain label would say "1.23".
#pragma once

#include <QLabel>

namespace orvan::gui {

class TemplateValueLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TemplateValueLabel(QWidget* parent);

  // Shows the text and tells an assistive technology that the value changed.
  void SetValueText(const QString& text);
};

}  // namespace orvan::gui
