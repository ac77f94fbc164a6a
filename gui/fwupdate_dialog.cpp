#include "fwupdate_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QThread>
#include <QWindow>
#include <algorithm>

#include "accessible_texts.h"
#include "app/controls.h"
#include "app/dialog_template.h"
#include "template_check_box.h"
#include "template_group_box.h"
#include "template_value_label.h"

// The pictures live in a static library, whose resource registration must be pulled in
// (at global scope, as the resource macro requires).
static void LoadResources() {
  Q_INIT_RESOURCE(resources);
}

using orvan::MessageIcon;
using namespace orvan::gui;
using namespace orvan::dialog;

namespace {

QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

Qt::Alignment AlignmentOf(std::uint32_t style) {
  Qt::Alignment alignment = Qt::AlignLeft;
  if (style & kAlignCenter)
    alignment = Qt::AlignHCenter;
  if (style & kAlignRight)
    alignment = Qt::AlignRight;
  return alignment | ((style & kVCenter) ? Qt::AlignVCenter : Qt::AlignTop);
}

}  // namespace

CFWUpdateManagerDlg::CFWUpdateManagerDlg(orvan::DialogOptions options, DialogHooks hooks)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      hooks_(std::move(hooks)) {
  BuildFromTemplate();
  core_ = std::make_unique<orvan::DialogCore>(*this, std::move(options));
  core_->OnInitDialog();
  // The first tab stop has the focus when the dialog appears (its mark: changeEvent).
  if (QWidget* open = Control(orvan::ctl::kOpen))
    open->setFocus(Qt::OtherFocusReason);
}

CFWUpdateManagerDlg::~CFWUpdateManagerDlg() {
  StopWorkers();
}

void CFWUpdateManagerDlg::BuildFromTemplate() {
  LoadResources();
  const DialogTemplate& dialog = MainDialogTemplate();
  setWindowTitle(FromView(dialog.caption));
  setWindowIcon(QIcon(QStringLiteral(":/orvan/icon_157.png")));
  dialogFont_ = MakeDialogFont(dialog);
  setFont(dialogFont_);
  baseUnits_ = BaseUnitsOf(dialogFont_);
  for (const ArialFontSpec& spec : DialogFonts())
    fonts_[spec.role] = MakeArialFont(spec);
  setFixedSize(DluToPixelsX(baseUnits_, dialog.w), DluToPixelsY(baseUnits_, dialog.h));

  QWidget* previousTabStop = nullptr;
  for (const ControlSpec& spec : dialog.controls) {
    const QString text = FromView(spec.text);
    QWidget* widget = nullptr;
    switch (spec.kind) {
      case ControlKind::PushButton: {
        auto* button = new QPushButton(text, this);
        button->setAutoDefault(false);  // Enter never presses a button
        button->setDefault(false);
        widget = button;
        break;
      }
      case ControlKind::Edit: {
        auto* edit = new QLineEdit(this);
        edit->setReadOnly((spec.style & kReadOnly) != 0);
        edit->setFrame((spec.style & kBorder) != 0);
        if (edit->isReadOnly()) {
          // Drawn on the dialog's face colour, as the template's platform draws a read-only
          // edit, so it does not look as if it took typing.
          QPalette palette = edit->palette();
          palette.setColor(QPalette::Base, palette.color(QPalette::Window));
          edit->setPalette(palette);
        }
        widget = edit;
        break;
      }
      case ControlKind::CheckBox: {
        overwrite_ = new TemplateCheckBox(text, this);
        connect(overwrite_, &QCheckBox::toggled, this,
                [this](bool checked) { overwriteChecked_.store(checked); });
        widget = overwrite_;
        break;
      }
      case ControlKind::ProgressBar: {
        progress_ = new QProgressBar(this);
        progress_->setTextVisible(false);  // the template's "Progress1" is never shown
        progress_->setRange(0, 100);
        progress_->setValue(0);
        widget = progress_;
        break;
      }
      case ControlKind::StaticText: {
        // A static text that the template leaves empty shows a value the program sets.
        auto* label = spec.text.empty() ? new TemplateValueLabel(this) : new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(AlignmentOf(spec.style));
        widget = label;
        break;
      }
      case ControlKind::GroupBox:
        widget = new TemplateGroupBox(text, this);
        break;
      case ControlKind::Picture: {
        auto* picture = new QLabel(this);
        picture->setPixmap(QPixmap(text));
        widget = picture;
        break;
      }
    }
    // A later control lies above an earlier one where they overlap; only the controls that
    // take the mouse may catch a click there.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents, !TakesMouse(spec.kind));
    if (spec.font != FontRole::None)
      widget->setFont(FontFor(spec.font));
    QRect geometry = DluToPixels(baseUnits_, spec.x, spec.y, spec.w, spec.h);
    if ((spec.style & kRealSizeImage) != 0) {
      if (auto* picture = qobject_cast<QLabel*>(widget); picture && !picture->pixmap().isNull()) {
        geometry.setSize(picture->pixmap().size());
      }
    }
    widget->setGeometry(geometry);
    widget->setObjectName(QStringLiteral("control_%1").arg(spec.id));
    ApplyAccessibleText(*widget, spec.id);
    if ((spec.style & kTabStop) != 0) {
      widget->setFocusPolicy(Qt::StrongFocus);
      if (previousTabStop != nullptr)
        setTabOrder(previousTabStop, widget);
      previousTabStop = widget;
    } else {
      widget->setFocusPolicy(Qt::NoFocus);
    }
    controls_[spec.id] = widget;
  }

  if (auto* open = qobject_cast<QPushButton*>(Control(orvan::ctl::kOpen))) {
    connect(open, &QPushButton::clicked, this, [this] { core_->chooseFile(); });
  }
  if (auto* start = qobject_cast<QPushButton*>(Control(orvan::ctl::kStart))) {
    connect(start, &QPushButton::clicked, this, [this] { core_->OnStartFwUpdate(); });
  }
  // The edit's change notification is not connected: the core re-checks the remembered file
  // itself when it sets the edit at start-up, the only change that reaches the re-check.
}

QFont CFWUpdateManagerDlg::FontFor(FontRole role) const {
  const auto found = fonts_.find(role);
  return found != fonts_.end() ? found->second : dialogFont_;
}

QWidget* CFWUpdateManagerDlg::Control(int id) const {
  const auto found = controls_.find(id);
  return found != controls_.end() ? found->second : nullptr;
}

bool CFWUpdateManagerDlg::OnUiThread() const {
  return QThread::currentThread() == thread();
}

void CFWUpdateManagerDlg::Post(std::function<void()> action) {
  if (OnUiThread()) {
    action();
    return;
  }
  // Queued events to one receiver are delivered in the order they were posted; events still
  // pending when the dialog is destroyed are dropped with it.
  QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
}

void CFWUpdateManagerDlg::SetControlText(int control, std::string_view text) {
  Post([this, control, value = FromView(text)] {
    QWidget* widget = Control(control);
    if (auto* valueLabel = qobject_cast<TemplateValueLabel*>(widget)) {
      valueLabel->SetValueText(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      label->setText(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      edit->setText(value);
      edit->setCursorPosition(0);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      button->setText(value);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      group->setTitle(value);
    }
  });
}

void CFWUpdateManagerDlg::EnableControl(int control, bool enabled) {
  Post([this, control, enabled] {
    QWidget* widget = Control(control);
    if (widget == nullptr)
      return;
    // A disabled control keeps the focus until it is enabled again, so the focus does not
    // wander to the edit (which would select its text) while a query disables the buttons.
    if (!enabled && widget->hasFocus()) {
      parkedFocus_ = widget;
      setFocus(Qt::OtherFocusReason);
    }
    widget->setEnabled(enabled);
    if (enabled && parkedFocus_ == widget) {
      if (focusWidget() == this)
        widget->setFocus(Qt::OtherFocusReason);
      parkedFocus_ = nullptr;
    }
  });
}

void CFWUpdateManagerDlg::SetProgressRange(std::int32_t low, std::int32_t high) {
  // An empty range shows an empty bar (a Qt bar with an empty range would turn busy).
  Post([this, low, high] { progress_->setRange(low, std::max(high, low + 1)); });
}

void CFWUpdateManagerDlg::SetProgressPos(std::int32_t position) {
  // Positions outside the range are clamped to it, not ignored.
  Post([this, position] {
    progress_->setValue(std::clamp(position, progress_->minimum(), progress_->maximum()));
  });
}

void CFWUpdateManagerDlg::EnableCloseCommand(bool enabled) {
  Post([this, enabled] {
    closeCommandEnabled_ = enabled;
    ShowCloseButton(enabled);
  });
}

void CFWUpdateManagerDlg::ShowCloseButton(bool shown) {
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowCloseButtonHint, shown);
  // Told to the window manager on the window as it is: setWindowFlags would hide the window
  // and make it anew. A window manager that ignores the hint still gets a refusal with a beep.
  overrideWindowFlags(flags);
  if (QWindow* window = windowHandle())
    window->setFlags(flags);
}

void CFWUpdateManagerDlg::Beep() {
  if (hooks_.beep)
    hooks_.beep();
  else
    QApplication::beep();
}

bool CFWUpdateManagerDlg::IsOverwriteChecked() {
  return overwriteChecked_.load();
}

std::optional<std::string> CFWUpdateManagerDlg::AskOpenFile() {
  std::optional<QString> chosen;
  if (hooks_.askOpenFile) {
    chosen = hooks_.askOpenFile();
  } else {
    QFileDialog dialog(nullptr, QString(), QString(), QStringLiteral("binary file(*.bin)"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("bin"));
    dialog.selectFile(QStringLiteral("*.bin"));  // the name field's initial text
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      chosen = dialog.selectedFiles().constFirst();
    }
  }
  if (!chosen)
    return std::nullopt;
  return QFile::encodeName(*chosen).toStdString();
}

QString CFWUpdateManagerDlg::MessageCaption() {
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void CFWUpdateManagerDlg::PresentMessage(const QString& text, MessageIcon icon) {
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (hooks_.showMessage) {
    hooks_.showMessage(MessageCaption(), shown, icon);
    return;
  }
  QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                  MessageCaption(), shown, QMessageBox::Ok, this);
  FitToCaption(box);
  box.exec();
}

void CFWUpdateManagerDlg::FitToCaption(QMessageBox& box) {
  // A box sizes itself to its text alone, and a window manager then clips a longer caption:
  // a spacer across the box's grid keeps it as wide as its title bar needs.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(CaptionRoom(box.windowTitle(), box.font()), 0,
                                  QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
}

int CFWUpdateManagerDlg::CaptionRoom(const QString& caption, const QFont& font) {
  // The caption's text in a title font that is usually the dialog's or a little bolder, and the
  // title bar's window icon and three buttons, each about a line of text high and as wide.
  QFont title = font;
  title.setBold(true);
  const QFontMetrics metrics(title);
  constexpr int kTitleBarItems = 4;
  constexpr int kMargins = 24;
  return metrics.horizontalAdvance(caption) + kTitleBarItems * (metrics.height() + 6) + kMargins;
}

void CFWUpdateManagerDlg::ShowMessage(std::string_view text, MessageIcon icon) {
  const QString value = FromView(text);
  if (OnUiThread()) {
    PresentMessage(value, icon);
    return;
  }
  // A worker waits until the box is dismissed, but never past the dialog's end: the
  // user-interface thread may then be waiting for this worker to finish.
  auto done = std::make_shared<bool>(false);
  {
    std::lock_guard lock(messageMutex_);
    if (closing_)
      return;
  }
  QMetaObject::invokeMethod(
      this,
      [this, value, icon, done] {
        {
          std::lock_guard lock(messageMutex_);
          if (closing_)
            return;
        }
        PresentMessage(value, icon);
        std::lock_guard lock(messageMutex_);
        *done = true;
        messageDone_.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(messageMutex_);
  messageDone_.wait(lock, [&] { return *done || closing_; });
}

void CFWUpdateManagerDlg::StopWorkers() {
  {
    std::lock_guard lock(messageMutex_);
    closing_ = true;
  }
  messageDone_.notify_all();
  if (core_)
    core_->Shutdown();
}

void CFWUpdateManagerDlg::reject() {}

void CFWUpdateManagerDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      event->accept();  // swallowed: no button, no closing
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void CFWUpdateManagerDlg::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The focused control shows its focus mark from the start, as on the template's platform:
  // Qt draws it only after a key has moved the focus, and clears that state when the window
  // is shown, so it is set again whenever the window becomes active.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    setAttribute(Qt::WA_KeyboardFocusChange);
    if (QWidget* focused = focusWidget())
      focused->update();
  }
}

void CFWUpdateManagerDlg::closeEvent(QCloseEvent* event) {
  // Close is grayed from the Start click until the run has restored the controls, and
  // refused as long as the update thread has not ended.
  if (!closeCommandEnabled_ || !core_->CanClose()) {
    event->ignore();
    Beep();
    return;
  }
  StopWorkers();
  event->accept();
  done(QDialog::Rejected);
}
