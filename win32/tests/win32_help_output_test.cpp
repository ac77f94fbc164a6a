// The built orvan-fwupdate-gui.exe started with --help, --version or a bad option from a
// program whose output goes to a pipe: the text goes there and the program ends at once,
// without a message box that would wait for a click.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>

#include <string>

namespace {

struct GuiRun {
  bool ended = false;
  DWORD exitCode = 0;
  std::string output;  // standard output and standard error
};

GuiRun RunGui(const std::string& argument) {
  GuiRun run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
    return run;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  std::string commandLine = "\"" ORVAN_GUI_EXE "\" " + argument;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return run;
  }
  // A message box would keep the program (and the pipe) open: it is given 30 s to end.
  run.ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
  if (!run.ended)
    TerminateProcess(process.hProcess, 9);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
    run.output.append(buffer, got);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(readEnd);
  return run;
}

TEST(GuiHelpOutput, GoesToTheRedirectedOutputWithoutAMessageBox) {
  struct Case {
    const char* argument;
    DWORD exitCode;
    const char* starts;
  };
  const Case cases[] = {
      {"--help", 0, "Usage: orvan-fwupdate-gui.exe [--port NAME]...\r\n"},
      {"--version", 0, "orvan-fwupdate-gui "},
      {"--bogus", 2, "The following argument was not expected: --bogus\r\n\r\nUsage: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const GuiRun run = RunGui(c.argument);
    ASSERT_TRUE(run.ended) << "still running after 30 s: a message box waits for a click";
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.output.rfind(c.starts, 0), 0u) << run.output;
  }
}

}  // namespace
