#include "fwupdate_app.h"

#include "fwupdate_dialog.h"  // windows.h, before the other system headers
// after windows.h
#include <commctrl.h>

#include <cstdio>

#include "command_line.h"
#include "orvan/version.h"
#include "window_rules.h"

int CFWUpdateManagerApp::InitInstance(std::span<const std::string> arguments) {
  char modulePath[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, modulePath, MAX_PATH);
  const std::string title = orvan::win32::ProgramTitle(modulePath);

  const orvan::win32::GuiCommandLine commandLine = orvan::win32::ParseGuiCommandLine(arguments);
  if (commandLine.version && commandLine.error.empty()) {
    const std::string line = orvan::VersionLine("orvan-fwupdate-gui");
    std::printf("%s\n", line.c_str());
    MessageBoxA(nullptr, line.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  if (commandLine.help || !commandLine.error.empty()) {
    std::string text = orvan::win32::GuiUsage(title + ".exe");
    if (!commandLine.error.empty())
      text = commandLine.error + "\n\n" + text;
    // A window program has no console: the text also goes to its error output when redirected.
    std::fprintf(stderr, "%s\n", text.c_str());
    MessageBoxA(nullptr, text.c_str(), title.c_str(),
                MB_OK | (commandLine.error.empty() ? MB_ICONINFORMATION : MB_ICONERROR));
    return commandLine.error.empty() ? 0 : 2;
  }

  // The progress bar's window class comes from the common controls (version 6 through the
  // manifest).
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  orvan::DialogOptions options;
  options.ports = commandLine.ports;
  CFWUpdateManagerDlg dialog(std::move(options));
  if (!dialog.DoModal()) {  // the program's own resources are damaged
    MessageBoxA(nullptr, "The dialog cannot be shown: its resources are missing or damaged.",
                title.c_str(), MB_OK | MB_ICONERROR);
    return 1;
  }
  return 0;  // the dialog's result is not used
}
