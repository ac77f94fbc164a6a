#include "message_box.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "window_rules.h"

namespace orvan::win32 {
namespace {

constexpr int kBoxTextId = 0xFFFF;  // the static control that holds a message box's text
constexpr int kCaptionMargin = 16;  // between the caption's text and its buttons

struct PendingBox {
  HHOOK hook = nullptr;
  HWND owner = nullptr;
  const std::string* text = nullptr;
  const std::string* caption = nullptr;
  WNDPROC boxProc = nullptr;  // the box's own, while ours stands before it
};
thread_local PendingBox* pending = nullptr;
constexpr wchar_t kPendingProperty[] = L"orvan.message_box";

std::vector<std::string_view> LinesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

ScreenRect ScreenRectOf(const RECT& rect) {
  return {rect.left, rect.top, rect.right, rect.bottom};
}

RECT RectInParent(HWND child, HWND parent) {
  RECT rect;
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Widens the box's text to its longest line (never narrower than the box made it) and fits its
// height to the lines then; returns the change of the text's width and height.
SIZE FitText(HWND box, const std::string& text) {
  HWND label = GetDlgItem(box, kBoxTextId);
  if (label == nullptr)
    return {0, 0};
  const RECT before = RectInParent(label, box);
  const int width = before.right - before.left;
  const int height = before.bottom - before.top;
  HDC dc = GetDC(label);
  const HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0));
  const HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
  int widest = 0;
  for (const std::string_view line : LinesOf(text)) {
    SIZE size{};
    if (GetTextExtentPoint32A(dc, line.data(), static_cast<int>(line.size()), &size))
      widest = std::max<int>(widest, size.cx);
  }
  // Never wider than the screen's work area leaves room for.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(box, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const int most = (monitor.rcWork.right - monitor.rcWork.left) * 3 / 4;
  const int newWidth = std::max(width, std::min(widest + 1, most));
  RECT needed{0, 0, newWidth, 0};
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &needed,
            DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_LEFT);
  if (previous != nullptr)
    SelectObject(dc, previous);
  ReleaseDC(label, dc);
  // The text keeps at least the icon's height, beside which the box placed it.
  const int newHeight =
      std::max<int>(needed.bottom, std::min<int>(height, GetSystemMetrics(SM_CYICON)));
  SetWindowPos(label, nullptr, 0, 0, newWidth, newHeight,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return {newWidth - width, newHeight - height};
}

// The box's buttons follow its new size: a centred row stays centred, a row at the right edge
// stays there; all move with the text's change of height.
void MoveButtons(HWND box, int oldClientWidth, int grownX, int grownY) {
  for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t className[16] = L"";
    GetClassNameW(child, className, 16);
    if (lstrcmpiW(className, L"Button") != 0)
      continue;
    const RECT rect = RectInParent(child, box);
    const int centre = (rect.left + rect.right) / 2;
    const bool centred = std::abs(centre - oldClientWidth / 2) <= 3;
    const int dx = centred ? grownX / 2 : grownX;
    SetWindowPos(child, nullptr, rect.left + dx, rect.top + grownY, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void LayOut(HWND box, HWND owner, const std::string& text, const std::string& caption) {
  RECT window;
  GetWindowRect(box, &window);
  RECT client;
  GetClientRect(box, &client);
  const SIZE grown = FitText(box, text);
  int width = window.right - window.left + grown.cx;
  const int height = window.bottom - window.top + grown.cy;
  width = std::max(width, CaptionRoom(caption));
  MoveButtons(box, client.right, width - (window.right - window.left), grown.cy);

  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(owner != nullptr ? owner : box, MONITOR_DEFAULTTOPRIMARY),
                  &monitor);
  RECT over = monitor.rcWork;
  if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner))
    GetWindowRect(owner, &over);
  const IconOrigin origin =
      CentredOver(ScreenRectOf(over), width, height, ScreenRectOf(monitor.rcWork));
  SetWindowPos(box, nullptr, origin.x, origin.y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The box's messages until it has laid itself out (WM_INITDIALOG, which on some systems comes
// after the box was first activated); then it is laid out again and left to itself.
LRESULT CALLBACK BeforeTheBox(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* box = static_cast<PendingBox*>(GetPropW(window, kPendingProperty));
  if (box == nullptr)
    return DefDlgProcW(window, message, wParam, lParam);
  const WNDPROC boxProc = box->boxProc;
  const LRESULT result = CallWindowProcW(boxProc, window, message, wParam, lParam);
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(boxProc));
    RemovePropW(window, kPendingProperty);
    LayOut(window, box->owner, *box->text, *box->caption);
  }
  return result;
}

// The first dialog window this thread creates while a box is pending is the box.
LRESULT CALLBACK OnWindowEvent(int code, WPARAM wParam, LPARAM lParam) {
  PendingBox* box = pending;
  if (box != nullptr && code == HCBT_CREATEWND) {
    HWND window = reinterpret_cast<HWND>(wParam);
    wchar_t className[16] = L"";
    GetClassNameW(window, className, 16);
    if (lstrcmpW(className, L"#32770") == 0) {
      pending = nullptr;
      UnhookWindowsHookEx(box->hook);
      box->hook = nullptr;
      SetPropW(window, kPendingProperty, box);
      box->boxProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BeforeTheBox)));
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int CaptionRoom(const std::string& text) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  HFONT font = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)
                   ? CreateFontIndirectW(&metrics.lfCaptionFont)
                   : nullptr;
  HDC dc = GetDC(nullptr);
  const HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
  SIZE size{};
  GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
  if (previous != nullptr)
    SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  if (font != nullptr)
    DeleteObject(font);
  return size.cx + kCaptionMargin + 2 * GetSystemMetrics(SM_CXSIZE) +
         2 * GetSystemMetrics(SM_CXDLGFRAME);
}

int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  PendingBox box{nullptr, owner, &text, &caption, nullptr};
  box.hook = SetWindowsHookExW(WH_CBT, OnWindowEvent, nullptr, GetCurrentThreadId());
  PendingBox* const outer = pending;
  if (box.hook != nullptr)
    pending = &box;
  const int answer = MessageBoxA(owner, text.c_str(), caption.c_str(), type);
  if (box.hook != nullptr)  // the box never came up
    UnhookWindowsHookEx(box.hook);
  pending = outer;
  return answer;
}

}  // namespace orvan::win32
