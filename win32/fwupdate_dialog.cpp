#include "fwupdate_dialog.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <span>
#include <vector>

#include "app/controls.h"
#include "dialog_resource.h"
#include "message_box.h"
#include "resource.h"
#include "window_rules.h"

namespace ctl = orvan::ctl;
using orvan::MessageIcon;
using orvan::dialog::FontRole;

static_assert(IDC_OPEN == ctl::kOpen && IDC_FILE_NAME == ctl::kFileName &&
                  IDC_START == ctl::kStart && IDC_PROGRESS == ctl::kProgress &&
                  IDC_DEVICE_MAIN == ctl::kDeviceMain && IDC_DEVICE_GPS == ctl::kDeviceGps &&
                  IDC_FILE_MAIN == ctl::kFileMain && IDC_DEVICE_SUB == ctl::kDeviceSub &&
                  IDC_DEVICE_MODEL == ctl::kDeviceModel && IDC_FILE_MODEL == ctl::kFileModel &&
                  IDC_FILE_GPS == ctl::kFileGps && IDC_FILE_SUB == ctl::kFileSub &&
                  IDC_DEVICE_STATUS == ctl::kDeviceStatus && IDC_OVERWRITE == ctl::kOverwrite &&
                  IDC_LOGO == ctl::kLogo && IDC_STATUS_LINE == ctl::kStatusLine,
              "resource.h and ui/controls.h number the controls alike");

namespace {

constexpr UINT kRunQueuedCalls = WM_APP + 1;  // a worker queued calls for the dialog's thread
constexpr UINT kApplyFonts = WM_APP + 2;      // the fonts follow a change of the display's DPI
constexpr UINT kDpiChanged = 0x02E0;          // WM_DPICHANGED (Windows 8.1 and later)
constexpr wchar_t kArial[] = L"Arial";        // the face of the four fonts of the table

std::string ModulePath() {
  std::vector<char> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size())
      return std::string(path.data(), length);
    path.resize(path.size() * 2);
  }
}

int CALLBACK NoteFaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;  // one is enough
}

bool FaceInstalled(const std::u16string& face) {
  LOGFONTW font{};
  font.lfCharSet = DEFAULT_CHARSET;
  if (face.empty() || face.size() >= LF_FACESIZE)
    return false;
  for (std::size_t i = 0; i < face.size(); ++i)
    font.lfFaceName[i] = static_cast<wchar_t>(face[i]);
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &font, NoteFaceFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

// Template 102 as the window is to be created from it: the resource itself, or a copy whose
// face is Arial when the template's face is not installed (the Qt dialog makes the same
// choice, so both lay the controls out alike).
std::vector<std::byte> DialogTemplateBytes(HINSTANCE instance) {
  HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(IDD_FWUPDATE_DIALOG), RT_DIALOG);
  HGLOBAL loaded = found != nullptr ? LoadResource(instance, found) : nullptr;
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr)
    return {};
  const std::span bytes(static_cast<const std::byte*>(data), SizeofResource(instance, found));
  const auto parsed = orvan::win32::ParseDialogTemplateEx(bytes);
  if (parsed && parsed->hasFont && !FaceInstalled(parsed->typeface)) {
    if (auto patched = orvan::win32::WithTypeface(bytes, u"Arial"))
      return std::move(*patched);
  }
  return {bytes.begin(), bytes.end()};
}

// The window's DPI: per monitor where the system tells it (Windows 10 1607 and later).
UINT DpiOf(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow != nullptr) {
    if (const UINT dpi = getDpiForWindow(window); dpi != 0)
      return dpi;
  }
  HDC dc = GetDC(window);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(window, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

}  // namespace

CFWUpdateManagerDlg::CFWUpdateManagerDlg(orvan::DialogOptions options)
    : instance_(GetModuleHandleW(nullptr)),
      uiThread_(GetCurrentThreadId()),
      calls_([this] { PostMessageW(window_.load(), kRunQueuedCalls, 0, 0); }) {
  icon_ = LoadIconW(instance_, MAKEINTRESOURCEW(IDI_APP_ICON));
  core_ = std::make_unique<orvan::DialogCore>(*this, std::move(options));
}

CFWUpdateManagerDlg::~CFWUpdateManagerDlg() {
  StopWorkers();
  if (HWND window = window_.load(); window != nullptr && IsWindow(window))
    DestroyWindow(window);
  for (const auto& [role, font] : fonts_)
    DeleteObject(font);
  if (logo_ != nullptr)
    DeleteObject(logo_);
}

bool CFWUpdateManagerDlg::DoModal() {
  const std::vector<std::byte> dialogTemplate = DialogTemplateBytes(instance_);
  if (dialogTemplate.empty())
    return false;
  HWND window = CreateDialogIndirectParamW(instance_,
                                           reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate.data()),
                                           nullptr, DialogProc, reinterpret_cast<LPARAM>(this));
  if (window == nullptr)
    return false;

  // The dialog's own modal loop, so that keys pass the dialog's filter before the dialog
  // manager sees them.
  MSG message;
  while (!ended_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {  // WM_QUIT or a broken queue: end as a close would, without the checks
      StopWorkers();
      DestroyWindow(window);
      if (got == 0)
        PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (PreTranslateMessage(message))
      continue;
    if (!IsDialogMessageW(window, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

INT_PTR CALLBACK CFWUpdateManagerDlg::DialogProc(HWND window, UINT message, WPARAM wParam,
                                                 LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<CFWUpdateManagerDlg*>(lParam);
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    dialog->window_.store(window);
    return dialog->OnInitDialog();
  }
  auto* dialog = reinterpret_cast<CFWUpdateManagerDlg*>(GetWindowLongPtrW(window, DWLP_USER));
  return dialog != nullptr ? dialog->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CFWUpdateManagerDlg::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case kRunQueuedCalls:
      calls_.RunPending();
      return TRUE;
    case kApplyFonts:
      ApplyFonts();
      return TRUE;
    case WM_PAINT:
      return OnPaint() ? TRUE : FALSE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(icon_);
    case WM_COMMAND:
      return OnCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
    case WM_CLOSE:
      OnClose();
      return TRUE;
    case kDpiChanged:
      // The system scales the window and the template's font; our own fonts follow after.
      PostMessageW(window_.load(), kApplyFonts, 0, 0);
      return FALSE;
    case WM_SYSCOLORCHANGE:
      ShowLogoOnFaceColour();
      return FALSE;
    case WM_DESTROY:
      ended_ = true;
      return FALSE;
    default:
      return FALSE;
  }
}

BOOL CFWUpdateManagerDlg::OnInitDialog() {
  HWND window = window_.load();
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (static_cast<std::int16_t>(GetDlgCtrlID(child)) == ctl::kStatusLine)
      statusLine_ = child;
  }
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  icon_ = LoadIconW(instance_, MAKEINTRESOURCEW(IDI_APP_ICON));
  ApplyFonts();
  ShowLogoOnFaceColour();
  CentreOnScreen();
  // Settings file, flags, the detection thread, the remembered file and its re-check.
  core_->OnInitDialog();
  return TRUE;  // the focus goes to the first tab stop, "Open"
}

void CFWUpdateManagerDlg::CentreOnScreen() {
  HWND window = window_.load();
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor))
    return;
  RECT rect;
  GetWindowRect(window, &rect);
  const orvan::win32::ScreenRect area{monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right,
                                      monitor.rcWork.bottom};
  const auto origin =
      orvan::win32::CentredOver(area, rect.right - rect.left, rect.bottom - rect.top, area);
  SetWindowPos(window, nullptr, origin.x, origin.y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CFWUpdateManagerDlg::ApplyFonts() {
  HWND window = window_.load();
  const UINT dpi = DpiOf(window);
  std::map<FontRole, HFONT> fonts;
  // Each font is made and then given to its controls, with an immediate redraw.
  for (const orvan::dialog::ArialFontSpec& spec : orvan::dialog::DialogFonts()) {
    HFONT font = CreateFontW(orvan::win32::ScaleForDpi(spec.height, dpi),
                             orvan::win32::ScaleForDpi(spec.width, dpi), 0, 0, spec.weight, FALSE,
                             FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, kArial);
    if (font == nullptr)
      continue;  // its controls keep the system's font
    fonts[spec.role] = font;
    for (const orvan::dialog::ControlSpec& control : orvan::dialog::MainDialogTemplate().controls) {
      if (control.font == spec.role) {
        SendMessageW(ControlWindow(control.id), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
      }
    }
  }
  for (const auto& [role, font] : fonts_)
    DeleteObject(font);
  fonts_ = std::move(fonts);
}

void CFWUpdateManagerDlg::ShowLogoOnFaceColour() {
  // Bitmap 162 has 24 bits and no transparency: its background (the colour of its corner)
  // takes the dialog's face colour, which differs between systems and themes.
  HBITMAP logo = static_cast<HBITMAP>(
      LoadImageW(instance_, MAKEINTRESOURCEW(IDB_LOGO), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  DIBSECTION dib{};
  if (logo == nullptr || GetObjectW(logo, sizeof dib, &dib) != sizeof dib ||
      dib.dsBm.bmBitsPixel != 24 || dib.dsBm.bmBits == nullptr) {
    if (logo != nullptr)
      DeleteObject(logo);
    return;  // the template's own bitmap stays
  }
  GdiFlush();
  auto* bits = static_cast<std::uint8_t*>(dib.dsBm.bmBits);
  const auto rowBytes = static_cast<std::size_t>(dib.dsBm.bmWidthBytes);
  const std::size_t rows = static_cast<std::size_t>(std::abs(dib.dsBm.bmHeight));
  const std::uint8_t key[3] = {bits[0], bits[1], bits[2]};
  const COLORREF face = GetSysColor(COLOR_3DFACE);
  const std::uint8_t faceBgr[3] = {GetBValue(face), GetGValue(face), GetRValue(face)};
  for (std::size_t row = 0; row < rows; ++row) {
    std::uint8_t* pixel = bits + row * rowBytes;
    for (LONG column = 0; column < dib.dsBm.bmWidth; ++column, pixel += 3) {
      if (std::equal(pixel, pixel + 3, key))
        std::copy(faceBgr, faceBgr + 3, pixel);
    }
  }
  HWND picture = ControlWindow(ctl::kLogo);
  if (HGDIOBJ previous = reinterpret_cast<HGDIOBJ>(
          SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(logo)));
      previous != nullptr && previous != logo_) {
    DeleteObject(previous);
  }
  if (logo_ != nullptr)
    DeleteObject(logo_);
  logo_ = logo;
  // The bitmap is wider than the room left of the lower group box; its right part is blank.
  // Never paint it over the controls stacked above it (the group box's frame, the Start
  // button, the progress bar).
  SetWindowLongPtrW(picture, GWL_STYLE, GetWindowLongPtrW(picture, GWL_STYLE) | WS_CLIPSIBLINGS);
}

bool CFWUpdateManagerDlg::OnPaint() {
  HWND window = window_.load();
  if (!IsIconic(window))
    return false;  // the dialog's own painting
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  SendMessageW(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(window, &client);
  const auto origin =
      orvan::win32::MinimisedIconOrigin(client.right - client.left, client.bottom - client.top,
                                        GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
  DrawIcon(dc, origin.x, origin.y, icon_);
  EndPaint(window, &paint);
  return true;
}

bool CFWUpdateManagerDlg::OnCommand(int control, int code) {
  if (code != BN_CLICKED)
    return false;  // the edit's change notification is not mapped (see DialogCore)
  switch (control) {
    case IDC_OPEN:
      core_->chooseFile();
      return true;
    case IDC_START:
      core_->OnStartFwUpdate();
      return true;
    case IDC_OVERWRITE:
      overwriteChecked_.store(IsDlgButtonChecked(window_.load(), IDC_OVERWRITE) == BST_CHECKED);
      return true;
    case IDOK:
    case IDCANCEL:
      return true;  // neither Enter nor Esc (nor anything else) ends the dialog this way
    default:
      return false;
  }
}

void CFWUpdateManagerDlg::OnClose() {
  // Close is grayed from the Start click until the run has restored the controls and refused
  // as long as the update thread has not ended; a box or file dialog of the dialog's thread
  // is closed first.
  if (!closeCommandEnabled_ || !core_->CanClose() || modalDepth_ > 0)
    return;
  StopWorkers();
  DestroyWindow(window_.load());
}

bool CFWUpdateManagerDlg::PreTranslateMessage(const MSG& message) const {
  HWND window = window_.load();
  return orvan::win32::IsSwallowedKey(message.message, message.wParam) &&
         (message.hwnd == window || IsChild(window, message.hwnd));
}

HWND CFWUpdateManagerDlg::ControlWindow(int control) const {
  return control == ctl::kStatusLine ? statusLine_ : GetDlgItem(window_.load(), control);
}

bool CFWUpdateManagerDlg::OnUiThread() const {
  return GetCurrentThreadId() == uiThread_;
}

void CFWUpdateManagerDlg::RunOnUiThread(std::function<void()> action) {
  if (OnUiThread()) {
    action();
    return;
  }
  calls_.Post(std::move(action));
}

void CFWUpdateManagerDlg::SetControlText(int control, std::string_view text) {
  RunOnUiThread([this, control, value = std::string(text)] {
    SetWindowTextA(ControlWindow(control), value.c_str());
  });
}

void CFWUpdateManagerDlg::EnableControl(int control, bool enabled) {
  RunOnUiThread([this, control, enabled] {
    HWND window = ControlWindow(control);
    if (!enabled && GetFocus() == window)
      parkedFocus_ = window;
    EnableWindow(window, enabled);
    if (!enabled || parkedFocus_ != window)
      return;
    // Disabling the focused button took the focus away, and a message box meanwhile may have
    // put it on the edit (selecting its text). The button gets it back unless the user has
    // put it on another control since.
    parkedFocus_ = nullptr;
    HWND focus = GetFocus();
    if (focus == nullptr || focus == window_.load() || focus == ControlWindow(ctl::kFileName) ||
        !IsWindowEnabled(focus)) {
      SendMessageW(window_.load(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(window), TRUE);
    }
  });
}

void CFWUpdateManagerDlg::SetProgressRange(std::int32_t low, std::int32_t high) {
  RunOnUiThread([this, low, high] {
    SendMessageW(ControlWindow(ctl::kProgress), PBM_SETRANGE32, static_cast<WPARAM>(low),
                 static_cast<LPARAM>(high));
  });
}

void CFWUpdateManagerDlg::SetProgressPos(std::int32_t position) {
  RunOnUiThread([this, position] {
    SendMessageW(ControlWindow(ctl::kProgress), PBM_SETPOS, static_cast<WPARAM>(position), 0);
  });
}

void CFWUpdateManagerDlg::EnableCloseCommand(bool enabled) {
  RunOnUiThread([this, enabled] {
    closeCommandEnabled_ = enabled;
    EnableMenuItem(GetSystemMenu(window_.load(), FALSE), SC_CLOSE,
                   MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
  });
}

bool CFWUpdateManagerDlg::IsOverwriteChecked() {
  return overwriteChecked_.load();
}

void CFWUpdateManagerDlg::PresentMessage(const std::string& text, MessageIcon icon) {
  static const std::string caption = orvan::win32::ProgramTitle(ModulePath());
  ++modalDepth_;
  orvan::win32::ShowMessageBox(window_.load(), text, caption,
                               MB_OK | (icon == MessageIcon::Error ? MB_ICONERROR : 0));
  --modalDepth_;
}

void CFWUpdateManagerDlg::ShowMessage(std::string_view text, MessageIcon icon) {
  std::string value(text);
  if (OnUiThread()) {
    PresentMessage(value, icon);
    return;
  }
  // The worker waits until the box is dismissed, but never past the dialog's end: the
  // dialog's thread may then be waiting for this worker to finish.
  calls_.PostAndWait([this, value = std::move(value), icon] { PresentMessage(value, icon); });
}

std::optional<std::string> CFWUpdateManagerDlg::AskOpenFile() {
  if (!OnUiThread()) {
    std::optional<std::string> chosen;
    calls_.PostAndWait([this, &chosen] { chosen = AskOpenFile(); });
    return chosen;
  }
  char path[MAX_PATH] = "*.bin";
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = window_.load();  // modal to the dialog, so no click reaches it meanwhile
  dialog.lpstrFilter = "binary file(*.bin)\0*.bin\0";
  dialog.lpstrFile = path;
  dialog.nMaxFile = MAX_PATH;
  dialog.lpstrDefExt = "bin";
  // The read-only box is hidden. The current directory is left alone: the settings file may
  // be named relative to it. Only existing files can be chosen, as in the system's new-style
  // open dialog.
  dialog.Flags =
      OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  ++modalDepth_;
  const BOOL chosen = GetOpenFileNameA(&dialog);
  --modalDepth_;
  if (!chosen)
    return std::nullopt;
  return std::string(path);
}

void CFWUpdateManagerDlg::StopWorkers() {
  calls_.Close();
  if (core_)
    core_->Shutdown();
}
