// The subcommands of orvan-fwupdate. Each Add*Command registers its subcommand on the app;
// when the subcommand runs it stores the process exit code in *exitCode.
#pragma once

#include <CLI/CLI.hpp>

namespace orvan::cli {

// Exit codes shared by the subcommands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUpdateFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitBadFile = 3;
inline constexpr int kExitModelMismatch = 4;
inline constexpr int kExitNotDetected = 5;
// The device was not found because every port searched was in use by another program; nothing
// was written to the device.
inline constexpr int kExitPortInUse = 6;
// A trusted key was given (--key) and the image's signature is missing or not that key's
// signature of the image's bytes; nothing was sent to any device.
inline constexpr int kExitSignatureInvalid = 7;
// Stopped by a signal: 128 + its number (130 SIGINT, 143 SIGTERM, 129 SIGHUP; 130 for Ctrl-C
// and Ctrl-Break on Windows). The run stopped at a safe point and said what it had sent.
inline constexpr int kExitInterrupted = 130;

void AddInfoCommand(CLI::App& app, int* exitCode);
void AddDetectCommand(CLI::App& app, int* exitCode);
void AddUpdateCommand(CLI::App& app, int* exitCode);
void AddUpdateAllCommand(CLI::App& app, int* exitCode);
void AddPortsCommand(CLI::App& app, int* exitCode);

}  // namespace orvan::cli
