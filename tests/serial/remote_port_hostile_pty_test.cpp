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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

// What the tool may hold at most, in KiB: a few MiB of its own and none of the flood. A sanitizer's
// run-time adds shadow memory and tables of its own; AddressSanitizer's quarantine of freed blocks
// is turned off for the run (below), so what the flood left behind still shows.
constexpr long kLargestToolKiB = (kSanitizedBuild ? 128L : 64L) * 1024;

// The largest resident size of any child waited for so far, in KiB.
long LargestChildKiB() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST(HostileServerTest, AFloodBeforeAgreementKeepsTheToolsMemoryBounded) {
  if (kThreadSanitizer) {
    GTEST_SKIP() << "under ThreadSanitizer the tool reads too slowly for the flood to outgrow "
                    "the bound in the time given; the Release and AddressSanitizer builds check it";
  }
  TempDir dir;
  HostileRfc2217Server server(Behaviour::FloodBeforeAgreement);
  ASSERT_TRUE(server.Listening());
  const long before = LargestChildKiB();
  const CommandRun run =
      RunCommand(dir, "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0\" " +
                          ShellQuote(ORVAN_FWUPDATE_EXE) + " detect --wait 3 --port " +
                          ShellQuote(server.PortName()));
  const long largest = LargestChildKiB();
  EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
  EXPECT_GT(server.BytesFlooded(), 16U * 1024 * 1024) << "the flood did not reach the tool";
  // The program itself takes a few MiB; what it held of the flood must not show.
  EXPECT_LT(largest, kLargestToolKiB) << "KiB (before: " << before << ")";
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
