// Runs a command line through the shell with its standard output and standard error caught in
// files of a test folder (POSIX builds).
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace orvan::test {

struct CommandRun {
  int exitCode = -1;
  std::string out, err;
};

// 'text' for a POSIX shell, whatever it holds.
inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

inline CommandRun RunCommand(const TempDir& dir, const std::string& commandLine) {
  const std::string out = dir.File("command.out");
  const std::string err = dir.File("command.err");
  const std::string line =
      commandLine + " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null";
  const int status = std::system(line.c_str());
  CommandRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadText(out);
  run.err = ReadText(err);
  return run;
}

}  // namespace orvan::test
