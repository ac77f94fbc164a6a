#include "fwupdate_app.h"

#include "fwupdate_dialog.h"  // windows.h, before the other system headers
// after windows.h
#include <commctrl.h>

#include <cstdio>

#include "command_line.h"
#include "message_box.h"
#include "orvan/version.h"
#include "serial/port_help.h"
#include "window_rules.h"

namespace {

// Writes a text for the user to the standard stream (STD_OUTPUT_HANDLE or STD_ERROR_HANDLE)
// when it leads somewhere (a file, a pipe, a console), else to the console of the program that
// started this one, as a console program's text would go. False when there is neither: a
// double-click, or a shortcut.
bool PrintForTheUser(DWORD stream, const std::string& text) {
  HANDLE handle = GetStdHandle(stream);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
      GetFileType(handle) != FILE_TYPE_UNKNOWN) {
    std::FILE* file = stream == STD_ERROR_HANDLE ? stderr : stdout;
    return std::fprintf(file, "%s\n", text.c_str()) >= 0 && std::fflush(file) == 0;
  }
  if (!AttachConsole(ATTACH_PARENT_PROCESS))
    return false;
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  bool written = false;
  if (console != INVALID_HANDLE_VALUE) {
    // The shell has already shown its prompt again: the text starts on a line of its own.
    std::string lines = "\r\n";
    for (const char c : text)
      lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    lines += "\r\n";
    DWORD done = 0;
    written = WriteFile(console, lines.data(), static_cast<DWORD>(lines.size()), &done, nullptr) &&
              done == lines.size();
    CloseHandle(console);
  }
  FreeConsole();
  return written;
}

}  // namespace

int CFWUpdateManagerApp::InitInstance(std::span<const std::string> arguments) {
  char modulePath[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, modulePath, MAX_PATH);
  const std::string title = orvan::win32::ProgramTitle(modulePath);

  // --help, --version and a bad command line answer where the program was started from; a
  // message box only when there is no console to answer in.
  const orvan::win32::GuiCommandLine commandLine = orvan::win32::ParseGuiCommandLine(arguments);
  if (commandLine.version && commandLine.error.empty()) {
    const std::string line = orvan::VersionLine("orvan-fwupdate-gui");
    if (!PrintForTheUser(STD_OUTPUT_HANDLE, line))
      orvan::win32::ShowMessageBox(nullptr, line, title, MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  if (commandLine.help || !commandLine.error.empty()) {
    using orvan::win32::UsageLayout;
    const bool failed = !commandLine.error.empty();
    const std::string program = title + ".exe";
    const std::string error = failed ? commandLine.error + "\n\n" : std::string();
    if (!PrintForTheUser(failed ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE,
                         error + orvan::win32::GuiUsage(program, UsageLayout::Console))) {
      const std::string text = orvan::WrapText(error, orvan::win32::kMessageBoxColumns) +
                               orvan::win32::GuiUsage(program, UsageLayout::MessageBox);
      orvan::win32::ShowMessageBox(nullptr, text, title,
                                   MB_OK | (failed ? MB_ICONERROR : MB_ICONINFORMATION));
    }
    return failed ? 2 : 0;
  }

  // The progress bar's window class comes from the common controls (version 6 through the
  // manifest).
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  orvan::DialogOptions options;
  options.ports = commandLine.ports;
  CFWUpdateManagerDlg dialog(std::move(options));
  if (!dialog.DoModal()) {  // the program's own resources are damaged
    orvan::win32::ShowMessageBox(
        nullptr, "The dialog cannot be shown: its resources are missing or damaged.", title,
        MB_OK | MB_ICONERROR);
    return 1;
  }
  return 0;  // the dialog's result is not used
}
