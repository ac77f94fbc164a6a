// orvan-dialog-probe.exe: reads what a window of another program shows, for the end-to-end
// test of the Windows dialog under Wine (the clicks and keys come from real X input). It
// reads the way an accessibility tool does: window texts, enabled states and positions.
//
//   find CAPTION [MS]              wait for a visible top-level window with this caption;
//                                  print its client area on the screen: X Y WIDTH HEIGHT
//   wait-text CAPTION ID TEXT [MS] wait until control ID shows TEXT; print the ms waited
//   state CAPTION                  print each control: ID, visible (0/1), enabled (0/1),
//                                  checked (0/1/-), "text"
//   centre CAPTION ID              print the screen centre of control ID: X Y
//   box CAPTION                    print the texts of a message box's static controls
//   close CAPTION                  ask the window to close, as the system menu's Close does
//
// The exit code is 0 on success, 1 when the window or the text did not appear in time.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD kDefaultWaitMs = 30000;
constexpr DWORD kPollMs = 20;

std::wstring Widen(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 1)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  wide.resize(wide.size() - 1);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(std::max(length, 1)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow.data(), length, nullptr, nullptr);
  narrow.resize(narrow.size() - 1);
  return narrow;
}

constexpr UINT kAnswerMs = 2000;  // a window that does not answer this soon is hung

// Asks the window itself (GetWindowText would not ask another program's edit control), so an
// answer also shows that the window's thread is running its message loop.
std::wstring TextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &length))
    return L"(no answer)";
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, kAnswerMs, &copied)) {
    return L"(no answer)";
  }
  text.resize(copied);
  return text;
}

struct Search {
  std::wstring caption;
  HWND found = nullptr;
};

BOOL CALLBACK MatchTopLevel(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  if (IsWindowVisible(window) && TextOf(window) == search->caption) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND FindVisible(const std::wstring& caption, DWORD waitMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    Search search{caption};
    EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr)
      return search.found;
    if (GetTickCount() - start >= waitMs)
      return nullptr;
    Sleep(kPollMs);
  }
}

std::vector<HWND> Children(HWND window) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

int ControlId(HWND control) {
  return static_cast<short>(GetDlgCtrlID(control));  // -1 is stored as 0xFFFF or 0xFFFFFFFF
}

HWND Control(HWND window, int id) {
  for (HWND child : Children(window)) {
    if (ControlId(child) == id)
      return child;
  }
  return nullptr;
}

bool IsCheckBox(HWND control) {
  wchar_t className[32] = L"";
  GetClassNameW(control, className, 32);
  const LONG_PTR type = GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK;
  return lstrcmpiW(className, L"Button") == 0 && (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX);
}

int Fail(const char* what) {
  std::fprintf(stderr, "orvan-dialog-probe: %s\n", what);
  return 1;
}

DWORD WaitMs(int argc, char** argv, int index) {
  return argc > index ? static_cast<DWORD>(std::strtoul(argv[index], nullptr, 10)) : kDefaultWaitMs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return Fail("usage: orvan-dialog-probe COMMAND CAPTION ...");
  const std::string command = argv[1];
  const std::wstring caption = Widen(argv[2]);
  const DWORD waitMs = command == "find" ? WaitMs(argc, argv, 3) : kDefaultWaitMs;
  HWND window = FindVisible(caption, waitMs);
  if (window == nullptr)
    return Fail(("no visible window \"" + std::string(argv[2]) + "\"").c_str());

  if (command == "find") {
    RECT client;
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    std::printf("%ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
    return 0;
  }
  if (command == "wait-text" && argc >= 5) {
    const int id = std::atoi(argv[3]);
    const std::wstring want = Widen(argv[4]);
    const DWORD limit = WaitMs(argc, argv, 5);
    const DWORD start = GetTickCount();
    std::wstring seen;
    for (;;) {
      HWND control = Control(window, id);
      seen = control != nullptr ? TextOf(control) : L"(no control)";
      if (seen == want) {
        std::printf("%lu\n", GetTickCount() - start);
        return 0;
      }
      if (GetTickCount() - start >= limit)
        return Fail(("control " + std::to_string(id) + " shows \"" + Narrow(seen) + "\"").c_str());
      Sleep(kPollMs);
    }
  }
  if (command == "state") {
    for (HWND child : Children(window)) {
      const char* checked = "-";
      if (IsCheckBox(child))
        checked = SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0";
      std::printf("%d %d %d %s \"%s\"\n", ControlId(child), IsWindowVisible(child) ? 1 : 0,
                  IsWindowEnabled(child) ? 1 : 0, checked, Narrow(TextOf(child)).c_str());
    }
    return 0;
  }
  if (command == "centre" && argc >= 4) {
    HWND control = Control(window, std::atoi(argv[3]));
    if (control == nullptr)
      return Fail("no such control");
    RECT rect;
    GetWindowRect(control, &rect);
    std::printf("%ld %ld\n", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    return 0;
  }
  if (command == "box") {
    for (HWND child : Children(window)) {
      wchar_t className[32] = L"";
      GetClassNameW(child, className, 32);
      const std::wstring text = TextOf(child);
      if (lstrcmpiW(className, L"Static") == 0 && !text.empty())
        std::printf("%s\n", Narrow(text).c_str());
    }
    return 0;
  }
  if (command == "close") {
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
  }
  return Fail("unknown command");
}
