#include <QApplication>

#include "fwupdate_app.h"

int main(int argc, char** argv) {
  // --help is answered before the application object connects to the display, so it works
  // anywhere. Anything else waits until Qt has taken its own options out of the arguments.
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  if (CFWUpdateManagerApp::ParseCommandLine(arguments).action ==
      CFWUpdateManagerApp::CommandLine::Action::Help) {
    CFWUpdateManagerApp::PrintUsage(stdout);
    return 0;
  }
  QApplication application(argc, argv);
  CFWUpdateManagerApp app;
  return app.InitInstance(QApplication::arguments());
}
