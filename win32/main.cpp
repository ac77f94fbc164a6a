/*
 * Runs the application object; its result becomes the exit code.
 */
#include <string>
#include <vector>

#include "fwupdate_app.h"

int main(int argc, char** argv) {
  // Skips argv[0], the program's name.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  CFWUpdateManagerApp app;
  return app.InitInstance(arguments);
}
