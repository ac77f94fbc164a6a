// orvan-fwupdate info: placeholder until the command lands.
#include "commands.h"

namespace orvan::cli {

void AddInfoCommand(CLI::App& app, int* exitCode) {
  auto* command = app.add_subcommand("info", "(not built yet)");
  command->callback([exitCode] { *exitCode = kExitUsage; });
}

}  // namespace orvan::cli
