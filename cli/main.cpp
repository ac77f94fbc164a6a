// orvan-fwupdate: the command-line front of the Orvan Aulo FW Update Tool.
#include <CLI/CLI.hpp>

#include "commands.h"
#include "console_output.h"
#include "orvan/version.h"
#include "process_signals.h"

int main(int argc, char** argv) {
  // Before any output: the bar and the board need to know what standard error takes.
  const orvan::cli::ConsoleSetup console;
  orvan::cli::SetUpProcessSignals();
  CLI::App app{
      "Orvan Aulo FW Update Tool: checks firmware images, finds the display device on the\n"
      "serial ports and updates its Main, Sub and GPS firmware and its sound data (of\n"
      "several devices at once with update-all).",
      "orvan-fwupdate"};
  app.set_version_flag("--version", orvan::VersionLine("orvan-fwupdate"),
                       "Print the program's version and exit");
  app.require_subcommand(1);
  int exitCode = orvan::cli::kExitOk;
  orvan::cli::AddInfoCommand(app, &exitCode);
  orvan::cli::AddDetectCommand(app, &exitCode);
  orvan::cli::AddUpdateCommand(app, &exitCode);
  orvan::cli::AddUpdateAllCommand(app, &exitCode);
  orvan::cli::AddPortsCommand(app, &exitCode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? 0 : orvan::cli::kExitUsage;
  }
  return exitCode;
}
