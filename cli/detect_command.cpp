// orvan-fwupdate detect: placeholder until the command lands.
#include "commands.h"

namespace orvan::cli {

void AddDetectCommand(CLI::App& app, int* exitCode) {
  auto* command = app.add_subcommand("detect", "(not built yet)");
  command->callback([exitCode] { *exitCode = kExitUsage; });
}

}  // namespace orvan::cli
