// The application object: reads the command line, runs the main dialog modally and ends
// the program when the dialog closes.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>
#include <string>
#include <vector>

class CFWUpdateManagerApp {
 public:
  struct CommandLine {
    enum class Action { Run, Help, Error };
    Action action = Action::Run;
    std::vector<std::string> ports;  // --port, repeatable, in the order given
    QString error;                   // what is wrong with an Error command line
  };

  // Runs the program inside an existing QApplication (which has taken Qt's own options out
  // of `arguments`); returns the process's exit code: 0, or 2 on a bad command line.
  int InitInstance(const QStringList& arguments);

  // `arguments` starts with the program's name. Needs no application object, so --help
  // can be answered before the window system is reached.
  static CommandLine ParseCommandLine(const QStringList& arguments);
  static void PrintUsage(std::FILE* stream);
};
