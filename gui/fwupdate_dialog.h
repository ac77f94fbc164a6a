// The main dialog: a Qt window built from dialog template 102 over the toolkit-free
// DialogCore, for which it is the View.
//
// Threading: the detection and update threads call the View operations directly. Each call
// is queued to the user-interface thread as it comes (the order of one thread's calls is
// kept) and the worker goes on at once; only ShowMessage waits, until the user has
// dismissed the box or the dialog closes. IsOverwriteChecked reads an atomic copy of the
// check box. Calls made on the user-interface thread are carried out at once.
#pragma once

#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/dialog_core.h"
#include "app/view.h"
#include "dialog_fonts.h"

class QCheckBox;
class QMessageBox;
class QProgressBar;

namespace orvan::gui {

// What the dialog asks the user. Empty members use the ordinary file dialog and message box;
// tests put their own answers here.
struct DialogHooks {
  std::function<std::optional<QString>()> askOpenFile;
  std::function<void(const QString& caption, const QString& text, MessageIcon icon)> showMessage;
  std::function<void()> beep;  // a close refused during a run
};

}  // namespace orvan::gui

class CFWUpdateManagerDlg : public QDialog, public orvan::View {
  Q_OBJECT

 public:
  // Builds the window and runs the dialog's start-up (settings, detection, the remembered
  // file) before it returns, so the labels are set before the window is first shown.
  explicit CFWUpdateManagerDlg(orvan::DialogOptions options = {},
                               orvan::gui::DialogHooks hooks = {});
  ~CFWUpdateManagerDlg() override;

  // View
  void SetControlText(int control, std::string_view text) override;
  void EnableControl(int control, bool enabled) override;
  void SetProgressRange(std::int32_t low, std::int32_t high) override;
  void SetProgressPos(std::int32_t position) override;
  void EnableCloseCommand(bool enabled) override;
  void ShowMessage(std::string_view text, orvan::MessageIcon icon) override;
  bool IsOverwriteChecked() override;
  std::optional<std::string> AskOpenFile() override;

  QWidget* Control(int id) const;  // nullptr for a number the template lacks
  orvan::DialogCore& core() { return *core_; }
  const orvan::gui::DialogBaseUnits& baseUnits() const { return baseUnits_; }
  bool CloseCommandEnabled() const { return closeCommandEnabled_; }

  // The caption of every message box: the executable's file name without its extension.
  static QString MessageCaption();
  // How wide a message box must be for a title bar to show `caption` whole, for a box in `font`.
  static int CaptionRoom(const QString& caption, const QFont& font);
  static void FitToCaption(QMessageBox& box);  // at least CaptionRoom wide

 public slots:
  void reject() override;  // Esc and the like never end the dialog

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildFromTemplate();
  QFont FontFor(orvan::dialog::FontRole role) const;
  bool OnUiThread() const;
  // Runs `action` on the user-interface thread: now when called there, else queued.
  void Post(std::function<void()> action);
  void PresentMessage(const QString& text, orvan::MessageIcon icon);
  // Shows or hides (or grays, as the window manager has it) the title bar's close button.
  void ShowCloseButton(bool shown);
  void Beep();
  void StopWorkers();

  orvan::gui::DialogHooks hooks_;
  orvan::gui::DialogBaseUnits baseUnits_;
  QFont dialogFont_;
  std::map<orvan::dialog::FontRole, QFont> fonts_;
  std::map<int, QWidget*> controls_;
  QProgressBar* progress_ = nullptr;
  QCheckBox* overwrite_ = nullptr;
  std::atomic<bool> overwriteChecked_{false};
  bool closeCommandEnabled_ = true;
  QPointer<QWidget> parkedFocus_;  // the focused control that was disabled

  // Workers waiting in ShowMessage; closing the dialog releases them.
  std::mutex messageMutex_;
  std::condition_variable messageDone_;
  bool closing_ = false;

  std::unique_ptr<orvan::DialogCore> core_;
};
