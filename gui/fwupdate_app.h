// The application object: reads the command line, runs the main dialog modally and ends
// the program when the dialog closes.
#pragma once

#include <QStringList>
#include <string>
#include <vector>

class CFWUpdateManagerApp {
 public:
  // Runs the program inside an existing QApplication; returns the process's exit code.
  int InitInstance(const QStringList& arguments);

  // The ports named with --port (repeatable); false with `error` set on a bad command line.
  static bool ParsePorts(const QStringList& arguments, std::vector<std::string>& ports,
                         QString& error);
};
