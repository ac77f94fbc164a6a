// orvan-fwupdate update: placeholder until the command lands.
#include "commands.h"

namespace orvan::cli {

void AddUpdateCommand(CLI::App& app, int* exitCode) {
  auto* command = app.add_subcommand("update", "(not built yet)");
  command->callback([exitCode] { *exitCode = kExitUsage; });
}

}  // namespace orvan::cli
