// The main dialog for Windows: dialog template 102 from the program's resources over the
// toolkit-free DialogCore, for which it is the View.
//
// Threading: the window belongs to the thread that runs DoModal (the dialog's thread). The
// detection and update threads call the View operations directly: each call is queued for
// the dialog's thread, which a posted window message wakes, and the worker goes on at once
// (the order of one thread's calls is kept). Only ShowMessage waits, until the user has
// dismissed the box or the dialog closes; the box runs its own message loop, so the dialog
// keeps painting and taking the other workers' calls meanwhile. IsOverwriteChecked reads an
// atomic copy of the check box. Calls made on the dialog's thread are carried out at once.
// Closing the dialog first releases a worker waiting in ShowMessage and drops the queued
// calls, then stops the workers, so the dialog's thread never waits for a worker that waits
// for it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/dialog_core.h"
#include "app/dialog_template.h"
#include "app/view.h"
#include "ui_call_queue.h"

class CFWUpdateManagerDlg : public orvan::View {
 public:
  explicit CFWUpdateManagerDlg(orvan::DialogOptions options = {});
  ~CFWUpdateManagerDlg() override;
  CFWUpdateManagerDlg(const CFWUpdateManagerDlg&) = delete;
  CFWUpdateManagerDlg& operator=(const CFWUpdateManagerDlg&) = delete;

  // Creates the window from template 102, runs the dialog's start-up and then its messages
  // until the dialog is closed. False when the window could not be created.
  bool DoModal();

  // View
  void SetControlText(int control, std::string_view text) override;
  void EnableControl(int control, bool enabled) override;
  void SetProgressRange(std::int32_t low, std::int32_t high) override;
  void SetProgressPos(std::int32_t position) override;
  void EnableCloseCommand(bool enabled) override;
  void ShowMessage(std::string_view text, orvan::MessageIcon icon) override;
  bool IsOverwriteChecked() override;
  std::optional<std::string> AskOpenFile() override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  BOOL OnInitDialog();
  bool OnPaint();
  bool OnCommand(int control, int code);
  void OnClose();
  bool PreTranslateMessage(const MSG& message) const;

  void ApplyFonts();
  void CentreOnScreen();  // where the dialog opens: the middle of its screen's work area
  void ShowLogoOnFaceColour();
  HWND ControlWindow(int control) const;
  bool OnUiThread() const;
  // Runs `action` on the dialog's thread: now when called there, else queued.
  void RunOnUiThread(std::function<void()> action);
  void PresentMessage(const std::string& text, orvan::MessageIcon icon);
  void StopWorkers();

  HINSTANCE instance_;
  DWORD uiThread_;
  std::atomic<HWND> window_{nullptr};
  HWND statusLine_ = nullptr;  // control -1, which GetDlgItem cannot tell from "no control"
  HICON icon_ = nullptr;
  HBITMAP logo_ = nullptr;  // bitmap 162 with the background in the system's face colour
  std::map<orvan::dialog::FontRole, HFONT> fonts_;
  orvan::win32::UiCallQueue calls_;
  std::atomic<bool> overwriteChecked_{false};
  bool closeCommandEnabled_ = true;
  HWND parkedFocus_ = nullptr;  // the focused control that was disabled
  int modalDepth_ = 0;          // message boxes and file dialogs open on the dialog's thread
  bool ended_ = false;
  std::unique_ptr<orvan::DialogCore> core_;
};
