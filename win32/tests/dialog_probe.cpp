// orvan-dialog-probe.exe: reads what a window of another program shows, for the end-to-end
// test of the Windows dialog under Wine (the clicks and keys come from real X input). It
// reads the way an accessibility tool does: window texts, enabled states and positions.
//
//   find CAPTION [MS]              wait for a visible top-level window with this caption;
//                                  print its client area on the screen: X Y WIDTH HEIGHT
//   wait-text CAPTION ID TEXT [MS] wait until control ID shows TEXT; print the ms waited
//   state CAPTION                  print each control: ID, visible (0/1), enabled (0/1),
//                                  checked (0/1/-/?), "text"
//   centre CAPTION ID              print the screen centre of control ID: X Y
//   box CAPTION                    print the texts of a message box's static controls
//   close CAPTION                  ask the window to close, as the system menu's Close does
//   list                           print every top-level window: handle, process id, visible
//                                  (0/1), class, "caption"
//   hold                           keep Wine's desktop in use until ended (see Hold)
// Every command but find and wait-text first waits up to 30 s for its window.
//
// Every message to a window goes with a time limit (a window of another program that does not
// answer within 2 s reads as "(no answer)"), and the whole probe gives up after its waits and
// 10 s more, saying what it was doing. The exit code is 0 on success, 1 when the window or the
// text did not appear in time (the visible windows are then listed on standard error), 2 on a
// wrong command line, 3 when the probe gave up.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD kDefaultWaitMs = 30000;
constexpr DWORD kPollMs = 20;
constexpr UINT kAnswerMs = 2000;   // a window that does not answer this soon is hung or stalled
constexpr DWORD kGraceMs = 10000;  // the probe's own work beyond its waits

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

// What the probe is doing, for the watchdog's message.
std::atomic<const char*> currentStep{"starting"};
std::atomic<int> currentControl{0};

// Ends the whole process once `budgetMs` have passed, saying what it was doing: a call into a
// window system that never returns must not hold up the test that runs the probe.
DWORD WINAPI Watchdog(LPVOID parameter) {
  const DWORD budgetMs = static_cast<DWORD>(reinterpret_cast<DWORD_PTR>(parameter));
  Sleep(budgetMs);
  char message[200];
  const int length = std::snprintf(message, sizeof message,
                                   "orvan-dialog-probe: gave up after %lu ms while %s %d\n",
                                   budgetMs, currentStep.load(), currentControl.load());
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, static_cast<DWORD>(std::max(length, 0)),
            &written, nullptr);
  TerminateProcess(GetCurrentProcess(), 3);  // no clean-up: the main thread may hold its locks
  return 0;
}

// A message to a window of another thread, answered within kAnswerMs or not at all.
bool Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR& answer) {
  return SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kAnswerMs,
                             &answer) != 0;
}

// Asks the window itself (GetWindowText would not ask another program's edit control), so an
// answer also shows that the window's thread is running its message loop.
std::wstring TextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!Ask(window, WM_GETTEXTLENGTH, 0, 0, length))
    return L"(no answer)";
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!Ask(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), copied))
    return L"(no answer)";
  text.resize(std::min<std::size_t>(copied, length));
  return text;
}

// A top-level window's caption as the system keeps it: for another program's window no
// message is sent, so a window whose thread is busy for a moment is still found.
std::wstring CaptionOf(HWND window) {
  wchar_t caption[256] = L"";
  GetWindowTextW(window, caption, 256);
  return caption;
}

struct Search {
  std::wstring caption;
  HWND found = nullptr;
};

BOOL CALLBACK MatchTopLevel(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  if (IsWindowVisible(window) && CaptionOf(window) == search->caption) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND FindVisible(const std::wstring& caption, DWORD waitMs) {
  currentStep = "looking for the window";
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

BOOL CALLBACK PrintTopLevel(HWND window, LPARAM parameter) {
  std::FILE* out = reinterpret_cast<std::FILE*>(parameter);
  const bool visible = IsWindowVisible(window);
  if (out == stderr && !visible)
    return TRUE;  // a failure lists what could have been meant: the visible windows
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t className[64] = L"";
  GetClassNameW(window, className, 64);
  std::fprintf(out, "%p %lu %d %s \"%s\"\n", static_cast<void*>(window), process, visible ? 1 : 0,
               Narrow(className).c_str(), Narrow(CaptionOf(window)).c_str());
  return TRUE;
}

void PrintWindows(std::FILE* out) {
  currentStep = "listing the windows";
  EnumWindows(PrintTopLevel, reinterpret_cast<LPARAM>(out));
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

const char* CheckedOf(HWND control) {
  if (!IsCheckBox(control))
    return "-";
  DWORD_PTR state = 0;
  if (!Ask(control, BM_GETCHECK, 0, 0, state))
    return "?";
  return state == BST_CHECKED ? "1" : "0";
}

int Fail(const char* what) {
  std::fprintf(stderr, "orvan-dialog-probe: %s\n", what);
  return 1;
}

DWORD WaitMs(int argc, char** argv, int index) {
  return argc > index ? static_cast<DWORD>(std::strtoul(argv[index], nullptr, 10)) : kDefaultWaitMs;
}

// Wine closes a desktop, and with it every window on it, a second after the last program using
// it has ended; a program started in that second gets its window on the closing desktop, where
// no later program sees it. A test that starts and ends one program after another keeps this
// one running meanwhile. Wine counts a desktop's users by threads and deems only the desktop
// process left once their number equals that process's threads, which a desktop process with
// threads that are no users can match: so many threads hold it, each with a hidden window and a
// message loop (a broadcast must not wait for one of them).
constexpr int kHoldingThreads = 64;

DWORD WINAPI HoldDesktop(LPVOID started) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ReleaseSemaphore(static_cast<HANDLE>(started), 1, nullptr);
  if (window == nullptr)
    return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0)
    DispatchMessageW(&message);
  return 0;
}

int Hold() {
  HANDLE started = CreateSemaphoreW(nullptr, 0, kHoldingThreads, nullptr);
  int threads = 0;
  for (int i = 1; i < kHoldingThreads; ++i) {
    if (HANDLE thread = CreateThread(nullptr, 0, HoldDesktop, started, 0, nullptr)) {
      CloseHandle(thread);
      ++threads;
    }
  }
  for (int i = 0; i < threads; ++i)
    WaitForSingleObject(started, INFINITE);  // each thread signals once its window is made
  std::printf("holding the desktop\n");
  std::fflush(stdout);
  return static_cast<int>(HoldDesktop(started));
}

int Usage() {
  std::fprintf(stderr,
               "usage: orvan-dialog-probe find|wait-text|state|centre|box|close CAPTION "
               "... | list | hold\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "list") {
    PrintWindows(stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "hold")
    return Hold();  // no watchdog: it runs until the test ends it
  if (argc < 3)
    return Usage();
  const std::string command = argv[1];
  const std::wstring caption = Widen(argv[2]);
  const DWORD findMs = command == "find" ? WaitMs(argc, argv, 3) : kDefaultWaitMs;
  const DWORD textMs = command == "wait-text" ? WaitMs(argc, argv, 5) : 0;
  const DWORD budgetMs = findMs + textMs + kGraceMs;
  if (HANDLE watchdog =
          CreateThread(nullptr, 0, Watchdog,
                       reinterpret_cast<LPVOID>(static_cast<DWORD_PTR>(budgetMs)), 0, nullptr)) {
    CloseHandle(watchdog);
  }

  HWND window = FindVisible(caption, findMs);
  if (window == nullptr) {
    Fail(("no visible window \"" + std::string(argv[2]) + "\"; the visible windows:").c_str());
    PrintWindows(stderr);
    return 1;
  }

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
    const DWORD start = GetTickCount();
    std::wstring seen;
    currentStep = "waiting for the text of control";
    currentControl = id;
    for (;;) {
      HWND control = Control(window, id);
      seen = control != nullptr ? TextOf(control) : L"(no control)";
      if (seen == want) {
        std::printf("%lu\n", GetTickCount() - start);
        return 0;
      }
      if (GetTickCount() - start >= textMs)
        return Fail(("control " + std::to_string(id) + " shows \"" + Narrow(seen) + "\"").c_str());
      Sleep(kPollMs);
    }
  }
  if (command == "state") {
    currentStep = "reading control";
    for (HWND child : Children(window)) {
      currentControl = ControlId(child);
      const char* checked = CheckedOf(child);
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
    currentStep = "reading the box's control";
    for (HWND child : Children(window)) {
      currentControl = ControlId(child);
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
  return Usage();
}
