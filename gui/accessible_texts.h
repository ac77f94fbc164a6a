// What a screen reader says for each control of template 102: a name and a description, from
// the dialog's own texts. The value labels (versions, models, status texts) show only a value
// ("1.23"), so their names say what the value is ("Device Main version").
#pragma once

#include <QString>

class QWidget;

namespace orvan::gui {

struct AccessibleText {
  QString name;  // empty: the control's own text is its name
  QString description;
};

// The texts of a control; both empty for a number the template lacks.
AccessibleText AccessibleTextOf(int control);

// Gives the widget of control `control` its name and description. A value label also answers
// with its shown text as its accessible value (TemplateValueLabel).
void ApplyAccessibleText(QWidget& widget, int control);

}  // namespace orvan::gui
