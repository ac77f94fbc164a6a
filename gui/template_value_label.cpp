/*
 * Shows a text and reports it to assistive technology as a value with a name of its own. The
 * constructor installs a factory in Qt's accessibility once per process; when Qt asks for a
 * label's interface, the factory makes one that reads name and value from the label. SetValueText
 * changes the text first and then sends the value event.
 */
#include "template_value_label.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace orvan::gui {

namespace {

class ValueLabelAccessible : public QAccessibleWidget {
 public:
  explicit ValueLabelAccessible(QWidget* widget)
      : QAccessibleWidget(widget, QAccessible::StaticText) {}

  QString text(QAccessible::Text kind) const override {
    const auto* label = static_cast<const QLabel*>(widget());
    switch (kind) {
      case QAccessible::Name:
        return label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
      case QAccessible::Value:
        return label->text();
      default:
        return QAccessibleWidget::text(kind);
    }
  }
};

QAccessibleInterface* MakeValueLabelAccessible(const QString& className, QObject* object) {
  // The match is by class name, so a rename of the class must be repeated here.
  if (className == QLatin1String("orvan::gui::TemplateValueLabel") && object->isWidgetType())
    return new ValueLabelAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

TemplateValueLabel::TemplateValueLabel(QWidget* parent) : QLabel(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(MakeValueLabelAccessible);
    return true;
  }();
  (void)installed;
}

void TemplateValueLabel::SetValueText(const QString& text) {
  if (text == this->text())
    return;
  setText(text);
  QAccessibleValueChangeEvent event(this, text);
  QAccessible::updateAccessibility(&event);
}

}  // namespace orvan::gui
