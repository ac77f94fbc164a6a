// The tool against a hostile RFC 2217 port server (tests/support): a flood of data before port
// control is ever agreed leaves the tool's memory bounded, and a server that sets another baud
// rate than the one asked makes the port not usable, in words that name both rates.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "support/command_run.h"
#include "support/hostile_rfc2217_server_pty.h"
#include "support/temp_dir.h"

namespace orvan::test {
namespace {

using Behaviour = HostileRfc2217Server::Behaviour;

CommandRun Tool(const TempDir& dir, const std::string& arguments) {
  return RunCommand(dir, ShellQuote(ORVAN_FWUPDATE_EXE) + " " + arguments);
}

// The largest resident size of any child waited for so far, in KiB.
long LargestChildKiB() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

TEST(HostileServerTest, AFloodBeforeAgreementKeepsTheToolsMemoryBounded) {
  TempDir dir;
  HostileRfc2217Server server(Behaviour::FloodBeforeAgreement);
  ASSERT_TRUE(server.Listening());
  const long before = LargestChildKiB();
  const CommandRun run = Tool(dir, "detect --wait 3 --port " + ShellQuote(server.PortName()));
  const long largest = LargestChildKiB();
  EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
  EXPECT_GT(server.BytesFlooded(), 16U * 1024 * 1024) << "the flood did not reach the tool";
  // The program itself takes a few MiB; what it held of the flood must not show.
  EXPECT_LT(largest, 64L * 1024) << "KiB (before: " << before << ")";
}

TEST(HostileServerTest, AForgedBaudRateMakesThePortNotUsable) {
  TempDir dir;
  HostileRfc2217Server server(Behaviour::ForgedRate, 57600);
  ASSERT_TRUE(server.Listening());
  for (const std::string command : {"detect --wait 1", "ports --probe"}) {
    SCOPED_TRACE(command);
    const CommandRun run = Tool(dir, command + " --port " + ShellQuote(server.PortName()));
    EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
    EXPECT_NE((run.out + run.err)
                  .find(server.PortName() +
                        " is not a usable remote serial port (the port server set 57600 baud "
                        "when 4800 baud was asked)"),
              std::string::npos)
        << run.out << run.err;
  }
}

}  // namespace
}  // namespace orvan::test
