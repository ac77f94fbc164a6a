// The program's message boxes as they come up (under Wine in make test-windows): the help's
// lines each on one line of the box, never wrapped again; a short text under a longer caption
// in a box wide enough for the caption; each box centred over its dialog, or on the screen.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "command_line.h"
#include "message_box.h"

namespace orvan::win32 {
namespace {

constexpr int kBoxTextId = 0xFFFF;

struct Seen {
  bool found = false;
  int textHeight = 0, unwrappedHeight = 0;  // the text at the box's width, and in one line each
  RECT box{};
  int captionWidth = 0;  // of the caption's text alone, in the caption font
};

HWND FindBox(DWORD thread, const std::string& caption) {
  struct Search {
    std::string caption;
    HWND found = nullptr;
  } search{caption};
  EnumThreadWindows(
      thread,
      [](HWND window, LPARAM parameter) -> BOOL {
        auto* s = reinterpret_cast<Search*>(parameter);
        char text[256] = "";
        GetWindowTextA(window, text, sizeof text);
        if (IsWindowVisible(window) && s->caption == text) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int TextHeight(HDC dc, const std::string& text, int width) {
  RECT rect{0, 0, width, 0};
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &rect,
            DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_LEFT);
  return rect.bottom;
}

int CaptionTextWidth(const std::string& caption) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  HFONT font = CreateFontIndirectW(&metrics.lfCaptionFont);
  HDC dc = GetDC(nullptr);
  const HGDIOBJ previous = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32A(dc, caption.data(), static_cast<int>(caption.size()), &size);
  SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  DeleteObject(font);
  return size.cx;
}

// Shows the box on this thread; another looks at it once it is up (10 s at most) and closes it.
Seen ShowAndLook(HWND owner, const std::string& text, const std::string& caption) {
  Seen seen;
  const DWORD thread = GetCurrentThreadId();
  std::thread looker([&] {
    HWND box = nullptr;
    for (int i = 0; i < 500 && box == nullptr; ++i) {
      Sleep(20);
      box = FindBox(thread, caption);
    }
    if (box == nullptr)
      return;
    Sleep(100);  // laid out as it came up
    seen.found = true;
    GetWindowRect(box, &seen.box);
    HWND label = GetDlgItem(box, kBoxTextId);
    RECT client{};
    GetClientRect(label, &client);
    HDC dc = GetDC(label);
    const HGDIOBJ previous =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
    seen.textHeight = TextHeight(dc, text, client.right);
    seen.unwrappedHeight = TextHeight(dc, text, 100000);
    SelectObject(dc, previous);
    ReleaseDC(label, dc);
    seen.captionWidth = CaptionTextWidth(caption);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
  });
  ShowMessageBox(owner, text, caption, MB_OK | MB_ICONINFORMATION);
  looker.join();
  return seen;
}

TEST(FittedMessageBox, LinesStayWholeTheCaptionFitsAndTheBoxIsCentred) {
  HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 50,
                               420, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(owner, nullptr);
  RECT ownerRect{};
  GetWindowRect(owner, &ownerRect);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  struct Case {
    const char* name;
    HWND owner;
    std::string text;
  };
  const Case cases[] = {
      {"the help, no owner", nullptr, GuiUsage("orvan-fwupdate-gui.exe", UsageLayout::MessageBox)},
      {"a short text over the dialog", owner, "File incorrect!"},
  };
  const std::string caption = "orvan-fwupdate-gui";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen = ShowAndLook(c.owner, c.text, caption);
    ASSERT_TRUE(seen.found) << "no box within 10 s";
    EXPECT_EQ(seen.textHeight, seen.unwrappedHeight) << "a line wraps in the box";
    // The caption's text with a little room on either side, its close button and the frame.
    constexpr int kTextMargins = 8;
    EXPECT_GE(seen.box.right - seen.box.left, seen.captionWidth + kTextMargins +
                                                  GetSystemMetrics(SM_CXSIZE) +
                                                  2 * GetSystemMetrics(SM_CXDLGFRAME))
        << "the caption is clipped";
    const RECT& over = c.owner != nullptr ? ownerRect : work;
    const int boxWidth = seen.box.right - seen.box.left;
    const int boxHeight = seen.box.bottom - seen.box.top;
    // Centred, unless the screen's edge kept it from that.
    if (boxWidth < work.right - work.left && boxHeight < work.bottom - work.top) {
      EXPECT_LE(std::abs((seen.box.left + seen.box.right) - (over.left + over.right)), 4);
      EXPECT_LE(std::abs((seen.box.top + seen.box.bottom) - (over.top + over.bottom)), 4);
    }
  }
  DestroyWindow(owner);
}

}  // namespace
}  // namespace orvan::win32
