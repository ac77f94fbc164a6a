#include <QApplication>

#include "fwupdate_app.h"

int main(int argc, char** argv) {
  // --help and --version are answered before the application object connects to the display,
  // so they work anywhere. Anything else waits until Qt has taken its own options out of the
  // arguments.
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  using Action = CFWUpdateManagerApp::CommandLine::Action;
  switch (CFWUpdateManagerApp::ParseCommandLine(arguments).action) {
    case Action::Help:
      CFWUpdateManagerApp::PrintUsage(stdout);
      return 0;
    case Action::Version:
      CFWUpdateManagerApp::PrintVersion(stdout);
      return 0;
    case Action::Run:
    case Action::Error:
      break;
  }
  QApplication application(argc, argv);
  // Ties the window to the installed desktop entry (its name and icon) on Wayland.
  QGuiApplication::setDesktopFileName(QStringLiteral("orvan-fwupdate-gui"));
  CFWUpdateManagerApp app;
  return app.InitInstance(QApplication::arguments());
}
