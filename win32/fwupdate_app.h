// The application object: reads the command line, runs the main dialog modally and ends the
// program when the dialog closes.
#pragma once

#include <span>
#include <string>

class CFWUpdateManagerApp {
 public:
  // Runs the program; `arguments` without the program's name. Returns the exit code: 0, 2 for
  // a bad command line (explained in a message box), 1 when the window cannot be made.
  int InitInstance(std::span<const std::string> arguments);
};
