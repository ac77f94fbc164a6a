// The port is the tool's alone against every program, not only against other copies of the tool:
// `detect` and `update` leave a port alone that another program has open (before or during a
// run), keeps exclusive, or keeps by a live lock file, and name that program; a program of
// another user that tries to open the port again and again never gets it while a run holds it;
// and a terminal the tool has used keeps the line settings it had before.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "device_simulator.h"
#include "support/command_run.h"
#include "support/port_holder_process_pty.h"
#include "support/port_sharing_image.h"
#include "support/temp_dir.h"
#include "support/tool_process_pty.h"
#include "support/wait_until.h"

namespace orvan {
namespace {

using test::CommandRun;
using test::PortHolderProcess;
using test::ShellQuote;
using test::TempDir;
using test::WaitUntil;

constexpr int kExitPortInUse = 6;
constexpr uid_t kNobody = 65534;

std::string Named(const std::string& port, const std::string& program, int pid) {
  return port + " is in use by another program, " + program + " (pid " + std::to_string(pid) + ")";
}

// The line settings of a terminal, in words, so that a difference shows which ones changed.
std::string SettingsOf(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    return std::string("tcgetattr: ") + std::strerror(errno);
  }
  std::ostringstream words;
  words << std::hex << "iflag " << tio.c_iflag << " oflag " << tio.c_oflag << " cflag "
        << tio.c_cflag << " lflag " << tio.c_lflag << " speed " << cfgetispeed(&tio) << "/"
        << cfgetospeed(&tio) << " cc";
  for (const cc_t c : tio.c_cc) {
    words << " " << static_cast<unsigned>(c);
  }
  return words.str();
}

std::string SettingsOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  const std::string settings = fd >= 0 ? SettingsOf(fd) : "open failed";
  if (fd >= 0) {
    close(fd);
  }
  return settings;
}

// A terminal as a user's shell leaves it (cooked, echoing), with nothing on its other end: the
// test keeps the master and a descriptor of the slave, as a terminal window would.
class UserTerminal {
 public:
  UserTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      path_ = ptsname(master_);
      slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    }
  }
  ~UserTerminal() {
    for (const int fd : {slave_, master_}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  UserTerminal(const UserTerminal&) = delete;
  UserTerminal& operator=(const UserTerminal&) = delete;

  bool Ready() const { return slave_ >= 0; }
  const std::string& path() const { return path_; }
  std::string Settings() const { return SettingsOf(slave_); }

  // As a terminal program sets it up: raw, at 115200 baud.
  bool SetRaw115200() const {
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) {
      return false;
    }
    cfmakeraw(&tio);
    return cfsetspeed(&tio, B115200) == 0 && tcsetattr(slave_, TCSANOW, &tio) == 0;
  }
  // Bytes from the far end, waiting in the terminal's input for its program to read them.
  bool Feed(const std::string& bytes) const {
    return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // What waits in the terminal's input (read once it is there, within a second).
  std::string Pending() const {
    pollfd pfd{slave_, POLLIN, 0};
    std::string bytes;
    while (poll(&pfd, 1, bytes.empty() ? 1000 : 50) > 0) {
      char buffer[256];
      const ssize_t got = read(slave_, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// A program of the user "nobody" that opens the port again and again, a few milliseconds
// apart, and counts the opens that succeed (it closes each at once).
class OpenRetrier {
 public:
  explicit OpenRetrier(const std::string& path) {
    void* shared =
        mmap(nullptr, sizeof(Counters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
      return;
    }
    counters_ = new (shared) Counters;
    pid_ = fork();
    if (pid_ == 0) {
      Run(path.c_str(), *counters_);
    }
  }
  ~OpenRetrier() {
    if (pid_ > 0) {
      counters_->stop.store(true);
      waitpid(pid_, nullptr, 0);
    }
    if (counters_ != nullptr) {
      munmap(counters_, sizeof(Counters));
    }
  }
  OpenRetrier(const OpenRetrier&) = delete;
  OpenRetrier& operator=(const OpenRetrier&) = delete;

  bool Started() const {
    return pid_ > 0 && WaitUntil([this] { return Tries() > 0; });
  }
  int Tries() const { return counters_->tries.load(); }
  int Opens() const { return counters_->opens.load(); }

 private:
  struct Counters {
    std::atomic<int> tries{0};
    std::atomic<int> opens{0};
    std::atomic<bool> stop{false};
  };

  [[noreturn]] static void Run(const char* path, Counters& counters) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      _exit(1);
    }
    while (!counters.stop.load()) {
      const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (fd >= 0) {
        counters.opens.fetch_add(1);
        close(fd);
      }
      counters.tries.fetch_add(1);
      usleep(1000);
    }
    _exit(0);
  }

  Counters* counters_ = nullptr;
  pid_t pid_ = -1;
};

class PortExclusiveTest : public ::testing::Test {
 protected:
  void SetUp() override { image_ = dir_.Write("image.bin", test::PortSharingImage()); }

  // A device that runs older versions than the image, so that a run sends every phase.
  std::unique_ptr<sim::DeviceSimulator> StartDevice(bool pacing = false) const {
    sim::SimConfig config;
    config.expectedImagePath = image_;
    config.mainVersion = config.subVersion = config.gpsVersion = 100;
    config.pacing = pacing;
    auto device = std::make_unique<sim::DeviceSimulator>(config);
    std::string error;
    EXPECT_TRUE(device->Start(&error)) << error;
    return device;
  }

  CommandRun Tool(const std::string& arguments) const {
    return test::RunCommand(dir_, ShellQuote(ORVAN_FWUPDATE_EXE) + " " + arguments);
  }

  std::string UpdateArguments(const std::string& port) const {
    return "update " + ShellQuote(image_) + " --wait 10 --port " + ShellQuote(port);
  }

  TempDir dir_;
  std::string image_;
};

// Another program that opened the port first (without the lock the tool takes), or that made
// it exclusive (which root passes): `detect` and `update` end with "in use", name it, and send
// the device nothing; the other program's exclusive flag stays set.
TEST_F(PortExclusiveTest, AProgramThatHasThePortOpenKeepsIt) {
  for (const bool exclusive : {false, true}) {
    for (const std::string command : {"detect", "update"}) {
      SCOPED_TRACE(command + (exclusive ? ", the port made exclusive" : ", the port open"));
      const auto device = StartDevice();
      const std::string port = device->PortPath();
      PortHolderProcess peer(port, "port-peer", false, exclusive);
      ASSERT_TRUE(peer.Holding());

      const CommandRun run =
          Tool(command == "detect" ? "detect --wait 10 --port " + ShellQuote(port)
                                   : UpdateArguments(port));
      EXPECT_EQ(run.exitCode, kExitPortInUse) << run.out << run.err;
      EXPECT_NE((run.out + run.err).find(Named(port, "port-peer", peer.Pid())), std::string::npos)
          << run.out << run.err;
      EXPECT_EQ(device->Stats().beaconAnswers, 0U) << "the tool answered the beacon";
      EXPECT_EQ(device->Stats().conversations, 0U);

      const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (exclusive && fd >= 0) {  // root: it can look
        int flag = 0;
        EXPECT_EQ(ioctl(fd, TIOCGEXCL, &flag), 0);
        EXPECT_EQ(flag, 1) << "the other program's exclusive flag was cleared";
      }
      if (fd >= 0) {
        close(fd);
      }
    }
  }
}

// A terminal program that has the port open at 115200, with bytes in its input it has not read
// yet: `detect` and `ports --probe` find it there before they touch the port, so its line
// settings stay as they are, its input is still there for it, and the commands end with "in
// use" naming it.
TEST_F(PortExclusiveTest, APortInUseIsLeftUntouchedBySearchAndProbe) {
  for (const std::string command : {"detect --wait 0", "ports --probe"}) {
    SCOPED_TRACE(command);
    UserTerminal terminal;
    ASSERT_TRUE(terminal.Ready());
    ASSERT_TRUE(terminal.SetRaw115200());
    PortHolderProcess peer(terminal.path(), "port-peer", false);
    ASSERT_TRUE(peer.Holding());
    ASSERT_TRUE(terminal.Feed("unread"));
    const std::string before = terminal.Settings();

    const CommandRun run = Tool(command + " --port " + ShellQuote(terminal.path()));
    EXPECT_EQ(run.exitCode, kExitPortInUse) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(Named(terminal.path(), "port-peer", peer.Pid())),
              std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(terminal.Settings(), before);
    EXPECT_EQ(terminal.Pending(), "unread") << "the port's input was flushed or read";
  }
}

// SIGINT or SIGTERM while `detect` or `ports --probe` listens on a terminal (its line set to the
// search's 4800 baud, raw): the command puts back the settings it found before the signal ends
// it, so a terminal given by mistake is not left raw. Several terminals make the listening last.
TEST_F(PortExclusiveTest, ASignalPutsBackTheLineSettingsTheCommandFound) {
  constexpr int kTerminals = 6;
  for (const int signal : {SIGINT, SIGTERM}) {
    for (const std::string command : {"detect", "ports"}) {
      SCOPED_TRACE(command + " and signal " + std::to_string(signal));
      std::vector<std::unique_ptr<UserTerminal>> terminals;
      std::vector<std::string> before;
      std::vector<std::string> args = {command, command == "detect" ? "--wait=30" : "--probe"};
      for (int i = 0; i < kTerminals; ++i) {
        terminals.push_back(std::make_unique<UserTerminal>());
        ASSERT_TRUE(terminals.back()->Ready());
        before.push_back(terminals.back()->Settings());
        args.push_back("--port=" + terminals.back()->path());
      }
      test::ToolProcess tool(args);
      // Bounded: the listening on the terminals lasts about a second in all.
      bool changed = false;
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!changed && std::chrono::steady_clock::now() < giveUp) {
        for (int i = 0; i < kTerminals && !changed; ++i) {
          changed = terminals[static_cast<std::size_t>(i)]->Settings() !=
                    before[static_cast<std::size_t>(i)];
        }
      }
      ASSERT_TRUE(changed) << "no terminal was set up for listening in 20 s: " << tool.Err();
      tool.Signal(signal);
      const int ended = tool.Finish();
      EXPECT_TRUE(ended == -signal || ended == 128 + signal) << ended << "\n" << tool.Err();
      for (int i = 0; i < kTerminals; ++i) {
        EXPECT_EQ(terminals[static_cast<std::size_t>(i)]->Settings(),
                  before[static_cast<std::size_t>(i)])
            << terminals[static_cast<std::size_t>(i)]->path();
      }
    }
  }
}

// A program that opens the port in the middle of a run (root passes the exclusive flag): the
// run's next search finds it there and talks no more; the run ends with "in use", named.
TEST_F(PortExclusiveTest, AProgramThatOpensThePortDuringARunStopsIt) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root opens a port that a run keeps exclusive";
  }
  const auto device = StartDevice(/*pacing=*/true);  // a run of some seconds
  const std::string port = device->PortPath();
  CommandRun run;
  std::atomic<bool> ended{false};
  std::thread runner([&] {
    run = Tool(UpdateArguments(port) + " --json");
    ended = true;
  });
  // The Main section is on its way: the later phases each begin with a search.
  ASSERT_TRUE(WaitUntil([&] { return !device->Stats().commands.empty() || ended; }));
  PortHolderProcess peer(port, "port-peer", false);
  const std::uint32_t answersWhenOpened = device->Stats().beaconAnswers;
  runner.join();
  ASSERT_TRUE(peer.Holding());

  EXPECT_EQ(run.exitCode, kExitPortInUse) << run.out << run.err;
  EXPECT_NE(run.err.find(Named(port, "port-peer", peer.Pid())), std::string::npos) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_EQ(result.value("result", ""), "port_in_use") << run.out;
  // A search that had already asked may have answered the beacon as the peer came; no other.
  EXPECT_LE(device->Stats().beaconAnswers, answersWhenOpened + 1);
}

// A program of another user that tries to open the port every millisecond during a whole update
// never gets it: the run keeps the port exclusive across every close and reopen between its
// conversations. Once the run has let the port go, the same program opens it.
TEST_F(PortExclusiveTest, AnotherUsersProgramNeverGetsThePortDuringARun) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the other program as the user nobody";
  }
  const auto device = StartDevice();
  const std::string port = device->PortPath();
  ASSERT_EQ(chmod(port.c_str(), 0666), 0);  // anyone could open it, but for the flag

  CommandRun run;
  std::atomic<bool> ended{false};
  std::thread runner([&] {
    run = Tool(UpdateArguments(port));
    ended = true;
  });
  // From its first beacon answer the run keeps the port until it ends.
  ASSERT_TRUE(WaitUntil([&] { return device->Stats().beaconAnswers > 0 || ended; }));
  OpenRetrier other(port);
  ASSERT_TRUE(other.Started());
  // The sound data's "END" is answered: the run is still on the port for its closing version
  // query, so every open the other program got so far came during the run.
  ASSERT_TRUE(WaitUntil([&] {
    const auto uploads = device->Uploads();
    return (uploads.size() == 4 && uploads.back().endAcknowledged) || ended;
  }));
  const int opensDuringRun = other.Opens();
  const int triesDuringRun = other.Tries();
  runner.join();

  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(opensDuringRun, 0) << "of " << triesDuringRun << " tries during the run";
  EXPECT_TRUE(WaitUntil([&] { return other.Opens() > 0; })) << "the port stayed closed to it";
}

// A terminal given by mistake (here one that is not the device), and the device's own port
// after a whole run, keep the line settings they had: echo, line editing, speed and the rest.
TEST_F(PortExclusiveTest, LineSettingsAreAsTheToolFoundThem) {
  for (const std::string command : {"detect --wait 1", "ports --probe"}) {
    SCOPED_TRACE(command);
    UserTerminal terminal;
    ASSERT_TRUE(terminal.Ready());
    const std::string before = terminal.Settings();
    const CommandRun run = Tool(command + " --port " + ShellQuote(terminal.path()));
    EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
    EXPECT_EQ(terminal.Settings(), before);
  }

  const auto device = StartDevice();
  const std::string before = SettingsOf(device->PortPath());
  const CommandRun run = Tool(UpdateArguments(device->PortPath()));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(SettingsOf(device->PortPath()), before);
}

// The UUCP lock file of a port: /run/lock/LCK..pts_N for /dev/pts/N.
std::string LockFileOf(const std::string& port) {
  std::string name = port.substr(std::strlen("/dev/"));
  std::replace(name.begin(), name.end(), '/', '_');
  return "/run/lock/LCK.." + name;
}

// While a run keeps the port, the port carries the tool's own UUCP lock file (LCK..pts_N, its
// pid as ten ASCII digits and a newline), where terminal programs and ser2net look; it goes at
// the run's end. A signal that ends the program (here `detect`, which has no run to stop) takes
// the lock file with it.
TEST_F(PortExclusiveTest, TheToolsOwnLockFileIsThereWhileItKeepsThePortAndGoesAtEveryEnd) {
  if (access("/run/lock", W_OK) != 0) {
    GTEST_SKIP() << "/run/lock is not writable here";
  }
  char expected[16];
  {
    const auto device = StartDevice(/*pacing=*/true);
    const std::string lock = LockFileOf(device->PortPath());
    test::ToolProcess tool({"update", image_, "--wait", "10", "--port", device->PortPath()});
    ASSERT_TRUE(WaitUntil([&] { return !device->Stats().commands.empty(); })) << tool.Err();
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(tool.Pid()));
    EXPECT_EQ(test::ReadText(lock), expected);
    EXPECT_EQ(tool.Finish(), 0) << tool.Err();
    EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock file was left behind by the run";
  }

  UserTerminal silent;  // no device: detect searches it again and again
  ASSERT_TRUE(silent.Ready());
  const std::string lock = LockFileOf(silent.path());
  test::ToolProcess detect({"detect", "--wait=30", "--port=" + silent.path()});
  std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(detect.Pid()));
  ASSERT_TRUE(WaitUntil([&] { return test::ReadText(lock) == expected; })) << detect.Err();
  detect.Signal(SIGTERM);
  EXPECT_EQ(detect.Finish(), -SIGTERM) << detect.Err();
  EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock file was left behind by the signal";
}

// A terminal program that keeps the port by a UUCP lock file whose process lives: the port is
// in use, even while that program does not have it open, and its file stays as it is. A stale
// file (its process gone) is no obstacle: the tool's own lock takes its place for the run, and
// goes at the end.
TEST_F(PortExclusiveTest, ALiveLockFileKeepsThePortAStaleOneDoesNot) {
  const pid_t gone = fork();
  if (gone == 0) {
    _exit(0);
  }
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const int self = static_cast<int>(getpid());
  int binaryPid = self;
  struct Case {
    const char* what;
    std::string content;
    bool inUse;
  };
  char ascii[16];
  std::snprintf(ascii, sizeof ascii, "%10d\n", self);
  char staleAscii[16];
  std::snprintf(staleAscii, sizeof staleAscii, "%10d\n", static_cast<int>(gone));
  const Case cases[] = {
      {"a live pid in ASCII", ascii, true},
      {"a live pid as a binary int",
       std::string(reinterpret_cast<const char*>(&binaryPid), sizeof binaryPid), true},
      {"a pid that is gone", staleAscii, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto device = StartDevice();
    const std::string port = device->PortPath();
    std::string name = port.substr(std::strlen("/dev/"));
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string lock = "/run/lock/LCK.." + name;
    {
      std::ofstream out(lock, std::ios::binary);
      out << c.content;
      if (!out) {
        GTEST_SKIP() << "cannot write " << lock;
      }
    }
    const CommandRun run = Tool("detect --wait 10 --port " + ShellQuote(port));
    const std::string left = test::ReadText(lock);
    std::remove(lock.c_str());

    if (c.inUse) {
      EXPECT_EQ(run.exitCode, kExitPortInUse) << run.out << run.err;
      // The lock file names this test program (test_app_pty) by its pid.
      EXPECT_NE(run.out.find(port + " is in use by another program, test_app_pty (pid " +
                             std::to_string(self) + ")"),
                std::string::npos)
          << run.out;
      EXPECT_EQ(device->Stats().beaconAnswers, 0U) << "the tool answered the beacon";
      EXPECT_EQ(left, c.content) << "the lock file was changed";
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_EQ(left, "") << "the tool's lock file was left behind";
    }
  }
}

}  // namespace
}  // namespace orvan
