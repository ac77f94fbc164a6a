// The built orvan-fwupdate on a remote port: the device simulator's pseudo-terminal served by the
// real ser2net over RFC 2217 on 127.0.0.1, named rfc2217://HOST:PORT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "device_simulator.h"
#include "image/image_builder.h"
#include "support/command_run.h"
#include "support/delaying_relay_pty.h"
#include "support/ser2net_server_pty.h"
#include "support/temp_dir.h"
#include "support/tool_process_pty.h"
#include "support/wait_until.h"

namespace orvan::test {
namespace {

// Sections of 0xFF blocks (every byte escaped on the wire) beside pattern data, and sound.
std::vector<std::uint8_t> ImageWithFFBlocks(std::size_t mainSize) {
  ImageSpec spec;
  spec.main = PatternSection(mainSize, 105, 1);
  std::fill(spec.main->data.begin(), spec.main->data.end(), 0xFF);
  spec.sub = PatternSection(1500, 105, 7);
  spec.gps = PatternSection(1200, 105, 3);
  std::fill(spec.gps->data.begin() + 512, spec.gps->data.end(), 0xFF);
  spec.sound = MakeSoundData(2048, 105);
  return BuildImage(spec);
}

class RemotePortTest : public ::testing::Test {
 protected:
  void TearDown() override {
    server_.Stop();
    if (device_) {
      device_->Stop();
    }
  }

  // A simulator that runs older versions than the image's and checks what it gets against it.
  sim::SimConfig DeviceConfig(bool pacing = false) const {
    sim::SimConfig config;
    config.expectedImagePath = imagePath_;
    config.mainVersion = config.subVersion = config.gpsVersion = 100;
    config.pacing = pacing;
    return config;
  }

  // The simulator expecting `image`, behind ser2net listening on `host`.
  void Serve(const std::vector<std::uint8_t>& image, bool pacing = false,
             const std::string& host = "127.0.0.1") {
    imagePath_ = dir_.Write("fw.bin", image);
    device_ = std::make_unique<sim::DeviceSimulator>(DeviceConfig(pacing));
    std::string error;
    ASSERT_TRUE(device_->Start(&error)) << error;
    ASSERT_TRUE(server_.Start(device_->PortPath(), &error, host)) << error;
  }

  CommandRun Tool(const std::string& arguments) {
    return RunCommand(dir_, ShellQuote(ORVAN_FWUPDATE_EXE) + " " + arguments);
  }

  // Every section the image holds arrived whole at the device, "END" acknowledged each time.
  void ExpectEverySectionWhole() { ExpectEverySectionWhole(*device_); }
  static void ExpectEverySectionWhole(const sim::DeviceSimulator& device) {
    const std::vector<sim::ReceivedUpload> uploads = device.Uploads();
    ASSERT_EQ(uploads.size(), 4U);
    for (const sim::ReceivedUpload& upload : uploads) {
      EXPECT_TRUE(upload.endAcknowledged && upload.checkedAgainstImage && upload.matchesImage)
          << upload.command;
    }
    EXPECT_EQ(device.Stats().protocolErrors, 0U) << ::testing::PrintToString(device.Stats().errors);
  }

  TempDir dir_;
  std::string imagePath_;
  std::unique_ptr<sim::DeviceSimulator> device_;
  Ser2netServer server_;
};

TEST_F(RemotePortTest, UpdateThroughSer2netArrivesByteExactWithFFBlocks) {
  Serve(ImageWithFFBlocks(4 * 512 + 100));
  const CommandRun run = Tool("update " + ShellQuote(imagePath_) +
                              " --json --trace --wait 10 --port " + ShellQuote(server_.PortName()));
  EXPECT_EQ(run.exitCode, 0) << run.out
                             << run.err.substr(run.err.size() > 6000 ? run.err.size() - 6000 : 0)
                             << server_.Log();
  EXPECT_NE(run.out.find("\"port\": \"" + server_.PortName() + "\""), std::string::npos) << run.out;
  ExpectEverySectionWhole();
}

// update-all takes remote ports as it takes a local one: two devices behind ser2net and one on
// its own pseudo-terminal, each updated whole.
TEST_F(RemotePortTest, UpdateAllTakesRemoteAndLocalPorts) {
  Serve(ImageWithFFBlocks(2 * 512));
  sim::DeviceSimulator secondRemote(DeviceConfig()), local(DeviceConfig());
  Ser2netServer secondServer;
  std::string error;
  ASSERT_TRUE(secondRemote.Start(&error)) << error;
  ASSERT_TRUE(secondServer.Start(secondRemote.PortPath(), &error)) << error;
  ASSERT_TRUE(local.Start(&error)) << error;
  const CommandRun run =
      Tool("update-all " + ShellQuote(imagePath_) + " --wait 10 --port " +
           ShellQuote(server_.PortName()) + " --port " + ShellQuote(secondServer.PortName()) +
           " --port " + ShellQuote(local.PortPath()));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  for (const std::string& port : {server_.PortName(), secondServer.PortName(), local.PortPath()}) {
    EXPECT_NE(run.out.find(port), std::string::npos) << port << "\n" << run.out;
  }
  ExpectEverySectionWhole(*device_);
  ExpectEverySectionWhole(secondRemote);
  ExpectEverySectionWhole(local);
  secondServer.Stop();
  secondRemote.Stop();
  local.Stop();
}

// The Com Port Control commands in a client's Telnet stream, in order (data bytes skipped, a
// doubled 0xFF among them).
std::vector<std::uint8_t> ComPortCommands(const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> commands;
  for (std::size_t i = 0; i + 1 < stream.size(); ++i) {
    if (stream[i] != 0xFF) {
      continue;
    }
    if (stream[i + 1] == 0xFA && i + 3 < stream.size() && stream[i + 2] == 44) {
      commands.push_back(stream[i + 3]);
    }
    ++i;  // the byte after IAC is a command byte or the second half of a doubled 0xFF
  }
  return commands;
}

// A slow link: 20 ms each way between the tool and ser2net (40 ms of round trip), with the device
// answering at once and with its bytes paced at the line rate. The update completes whole, the
// run on one connection.
class RemotePortSlowLinkTest : public RemotePortTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RemotePortSlowLinkTest, UpdateCompletesWholeOnOneConnection) {
  Serve(ImageWithFFBlocks(2 * 512 + 100), /*pacing=*/GetParam());
  DelayingRelay link;
  std::string error;
  ASSERT_TRUE(link.Start(server_.Port(), std::chrono::milliseconds(20), &error)) << error;
  const CommandRun run = Tool("update " + ShellQuote(imagePath_) +
                              " --json --trace --wait 10 --port " + ShellQuote(link.PortName()));
  EXPECT_EQ(run.exitCode, 0) << run.out
                             << run.err.substr(run.err.size() > 6000 ? run.err.size() - 6000 : 0)
                             << server_.Log();
  ExpectEverySectionWhole();
  const std::vector<std::vector<std::uint8_t>> streams = link.ClientStreams();
  // The run keeps its port from the search that finds the device to its end: on a remote port
  // one connection, so no other client gets the port between its conversations. That connection
  // carries every upload command; no other carries any.
  const std::vector<std::string> uploads = {"KSU", "KRU", "USG", "VUD"};
  std::size_t carriers = 0;
  for (const std::vector<std::uint8_t>& stream : streams) {
    const std::string text(stream.begin(), stream.end());
    const auto carried = std::count_if(uploads.begin(), uploads.end(), [&text](const auto& word) {
      return text.find(word) != std::string::npos;
    });
    if (carried > 0) {
      ++carriers;
      EXPECT_EQ(carried, 4) << "the run's conversations went over more than one connection";
    }
  }
  EXPECT_EQ(carriers, 1U) << streams.size() << " connections";
  // ser2net on a pseudo-terminal leaves a modem-control request (SET-CONTROL) unanswered: a
  // client that waits for the answer stalls. The tool asks for none.
  for (const std::vector<std::uint8_t>& stream : streams) {
    const std::vector<std::uint8_t> commands = ComPortCommands(stream);
    EXPECT_FALSE(commands.empty());
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 5), 0) << "SET-CONTROL sent";
  }
}

INSTANTIATE_TEST_SUITE_P(Pacing, RemotePortSlowLinkTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Paced" : "Unpaced";
                         });

TEST_F(RemotePortTest, ProbeAndDetectByHostName) {
  Serve(ImageWithFFBlocks(512));
  const std::string port = server_.PortName("localhost");  // ::1 first on most systems: refused
  const CommandRun probe = Tool("ports --probe --port " + ShellQuote(port));
  EXPECT_EQ(probe.exitCode, 0) << probe.out << probe.err;
  EXPECT_NE(probe.out.find("remote port (RFC 2217) at host localhost"), std::string::npos)
      << probe.out;
  EXPECT_NE(probe.out.find("The device is on " + port), std::string::npos) << probe.out;
  EXPECT_EQ(device_->Stats().beaconAnswers, 0U) << "the probe answered the beacon";

  const CommandRun detect = Tool("detect --json --wait 10 --port " + ShellQuote(port));
  EXPECT_EQ(detect.exitCode, 0) << detect.out << detect.err;
}

// An IPv6 address in brackets: ser2net on ::1, the device updated whole.
TEST_F(RemotePortTest, UpdateOverIpv6InBrackets) {
  if (FreeTcpPort("::1") == 0) {
    GTEST_SKIP() << "this machine has no IPv6 on its loopback interface (::1)";
  }
  Serve(ImageWithFFBlocks(512), /*pacing=*/false, "::1");
  const std::string port = server_.PortName("[::1]");
  const CommandRun run =
      Tool("update " + ShellQuote(imagePath_) + " --json --wait 10 --port " + ShellQuote(port));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err << server_.Log();
  EXPECT_NE(run.out.find("\"port\": \"" + port + "\""), std::string::npos) << run.out;
  ExpectEverySectionWhole();
}

// A second client of a port that ser2net serves already is turned away: the port is in use.
TEST_F(RemotePortTest, PortServerRefusingASecondClientIsInUse) {
  Serve(ImageWithFFBlocks(512));
  TcpHolder other(server_.Port());
  ASSERT_TRUE(other.Accepted());
  const CommandRun run = Tool("update " + ShellQuote(imagePath_) + " --wait 5 --port " +
                              ShellQuote(server_.PortName()));
  EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
  EXPECT_NE(run.err.find(server_.PortName() + " is in use"), std::string::npos) << run.err;
  EXPECT_EQ(device_->Stats().beaconAnswers, 0U);

  const CommandRun probe = Tool("ports --probe --port " + ShellQuote(server_.PortName()));
  EXPECT_EQ(probe.exitCode, 6) << probe.out << probe.err;
  EXPECT_NE(probe.out.find(server_.PortName() + " is in use by another program"), std::string::npos)
      << probe.out;
}

// One device under two names: its port served by ser2net, and the same port named locally. As
// for a USB adapter (/dev/ttyUSB0), the name is /dev/NAME, under which ser2net keeps its UUCP
// lock. Whichever update starts first completes whole; the second sends the device nothing and
// ends with "in use" (exit 6): the local one finds ser2net's lock and ser2net holding the port,
// ser2net finds the local run's lock and refuses the remote one. Under the name /dev/pts/N
// ser2net keeps no lock, but a local update still finds it holding the port before it touches it.
TEST_F(RemotePortTest, OneDeviceUnderTwoNamesIsUpdatedByOneRunAtATime) {
  const std::string link = "/dev/ttyORVAN" + std::to_string(getpid());
  // The link goes with the test, however it ends.
  const std::unique_ptr<const std::string, void (*)(const std::string*)> removeLink(
      &link, [](const std::string* name) { std::remove(name->c_str()); });
  for (const auto& [localFirst, byLink] : {std::pair{true, true}, {false, true}, {false, false}}) {
    SCOPED_TRACE(std::string(localFirst ? "local first" : "remote first") +
                 (byLink ? ", as /dev/NAME" : ", as /dev/pts/N"));
    imagePath_ = dir_.Write("fw.bin", ImageWithFFBlocks(8 * 1024));
    sim::DeviceSimulator device(DeviceConfig(/*pacing=*/true));  // runs of some seconds
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    std::remove(link.c_str());
    if (byLink && symlink(device.PortPath().c_str(), link.c_str()) != 0) {
      GTEST_SKIP() << "cannot make " << link << " (needs root): " << std::strerror(errno);
    }
    const std::string local = byLink ? link : device.PortPath();
    Ser2netServer server;
    server.KeepUucpLocks();
    ASSERT_TRUE(server.Start(local, &error)) << error;
    const std::string first = localFirst ? local : server.PortName();
    const std::string second = localFirst ? server.PortName() : local;

    ToolProcess firstRun({"update", imagePath_, "--wait", "10", "--port", first});
    // Bounded: the first run's Main section is on its way within seconds.
    ASSERT_TRUE(WaitUntil([&] { return !device.Stats().commands.empty(); }))
        << "the first run sent no command: " << firstRun.Err();
    const CommandRun secondRun =
        Tool("update " + ShellQuote(imagePath_) + " --wait 2 --port " + ShellQuote(second));
    EXPECT_EQ(secondRun.exitCode, 6) << secondRun.out << secondRun.err;
    EXPECT_NE(secondRun.err.find(second + " is in use"), std::string::npos) << secondRun.err;
    EXPECT_EQ(firstRun.Finish(), 0) << firstRun.Err();
    ExpectEverySectionWhole(device);
    server.Stop();
    std::remove(link.c_str());
  }
}

// Nothing listens, or the name is wrong: a plain message, and "not detected" once --wait is over.
TEST_F(RemotePortTest, UnreachableOrMalformedPortsSayWhy) {
  const std::string nobody = "rfc2217://127.0.0.1:" + std::to_string(FreeTcpPort());
  const struct {
    std::string command;
    int exitCode;
    std::string says;
  } cases[] = {
      {"detect --wait 1 --port " + nobody, 5,
       "Cannot reach remote port " + nobody + " (Connection refused)"},
      {"ports --probe --port " + nobody, 5, "Cannot reach remote port " + nobody},
      {"detect --wait 0 --port rfc2217://no-such-host.invalid:2000", 5, "is unknown"},
      {"detect --wait 0 --port rfc2217://127.0.0.1", 5,
       "rfc2217://127.0.0.1 is not a usable remote serial port (the port number is missing"},
  };
  for (const auto& c : cases) {
    const CommandRun run = Tool(c.command);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.command << "\n" << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << c.command << "\n"
                                                                   << run.out << run.err;
  }
}

// ser2net dies while the Main section goes out: the run fails as with a pulled cable.
TEST_F(RemotePortTest, PortServerKilledMidRunFailsTheRun) {
  Serve(ImageWithFFBlocks(16 * 512), /*pacing=*/true);
  const std::string command = ShellQuote(ORVAN_FWUPDATE_EXE) + " update " + ShellQuote(imagePath_) +
                              " --progress json --wait 10 --port " +
                              ShellQuote(server_.PortName()) + " 2>" +
                              ShellQuote(dir_.File("err.txt"));
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string lines;
  char line[4096];
  bool killed = false;
  while (std::fgets(line, sizeof line, out) != nullptr) {
    lines += line;
    // The first progress of the Main section: bytes have gone out through the server.
    if (!killed && std::string(line).find("\"event\":\"progress\"") != std::string::npos) {
      server_.Kill();
      killed = true;
    }
  }
  const int status = pclose(out);
  ASSERT_TRUE(killed) << lines;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << lines;
  EXPECT_NE(lines.find("\"result\":\"failed\""), std::string::npos) << lines;
  EXPECT_EQ(lines.find("\"result\":\"completed\""), std::string::npos) << lines;
}

}  // namespace
}  // namespace orvan::test
