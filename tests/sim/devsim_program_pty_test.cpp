// The orvan-devsim program: port path on the first line, the link, a query over the port, and
// the report it writes when it is stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "raw_pty_client.h"
#include "sim_test_image.h"

namespace orvan::sim {
namespace {

using test::B;
using test::Bytes;
using test::kAck;
using test::RawPort;
using test::Xor;

// Runs the simulator program as a child process and checks it from outside: its first output line,
// the port it serves, its exit status and the report it leaves. DevsimProcess forks the program
// with its output on a pipe, FirstLine reads the port path from that pipe, and Terminate stops the
// program and collects its status. The report must be read after Terminate, since the program
// writes it when it is stopped.
class DevsimProcess {
 public:
  explicit DevsimProcess(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<char*> argv;
      // The program's own name has to be in place before the pointers are collected, because
      // inserting afterwards could move the strings they point to.
      args.insert(args.begin(), ORVAN_DEVSIM_EXE);
      for (std::string& arg : args) {
        argv.push_back(arg.data());
      }
      argv.push_back(nullptr);
      execv(ORVAN_DEVSIM_EXE, argv.data());
      // Reached only if execv fails. _exit ends the child without running the exit handlers and
      // buffered output it inherited from the test program.
      _exit(127);
    }
    ::close(out[1]);
    // The parent has given up its write end, so a read reports end of file once the program exits,
    // and FirstLine returns at once.
    stdout_ = out[0];
  }
  ~DevsimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) {
      ::close(stdout_);
    }
  }
  // The first line of its output (waits up to 10 s).
  std::string FirstLine() {
    std::string line;
    char c = 0;
    pollfd in{stdout_, POLLIN, 0};
    // The wait applies to each byte anew. A timeout, the end of output or a newline ends the line,
    // so a program that prints nothing gives an empty string.
    while (poll(&in, 1, 10000) > 0 && ::read(stdout_, &c, 1) == 1 && c != '\n') {
      line += c;
    }
    return line;
  }
  // SIGTERM, then the exit status (-1 if it did not end normally).
  int Terminate() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // The child has been collected and its number may be reused, so the destructor must not signal
    // it again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
};

TEST(DevsimProgramTest, ServesThePrintedPortAndReportsWhatItTook) {
  test::SimImageSpec spec;
  // 700 bytes are padded to two blocks of 512, which is why the upload below announces 2 and the
  // report gives 1024 bytes.
  spec.mainSize = 700;
  spec.mainVersion = 321;
  const auto image = test::MakeImage(spec);
  const std::string base = image->path;
  const std::string link = base + ".port";
  const std::string report = base + ".json";
  DevsimProcess devsim(
      {"--main-version", "9", "--expect-image", image->path, "--link", link, "--report", report});
  const std::string path = devsim.FirstLine();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(std::filesystem::read_symlink(link), path);
  {
    // Connecting through the link rather than the printed path shows that the link works too.
    RawPort port(link);
    ASSERT_TRUE(port.Connect());
    port.Write("KSU");
    ASSERT_EQ(port.Read(3), B("4ND"));
    port.Write(Bytes{kAck});
    ASSERT_EQ(port.Read(3), B("RDY"));
    port.Write(Bytes{0, 0, 2, 0});
    ASSERT_EQ(port.Read(4), (Bytes{0, 0, 2, 0}));
    port.Write(Bytes{kAck});
    ASSERT_EQ(port.Read(1).size(), 1u);
    for (std::uint8_t i = 0; i < 2; ++i) {
      Bytes block(image->mainWire.begin() + i * 512, image->mainWire.begin() + (i + 1) * 512);
      port.Write(Bytes{i, 0});
      ASSERT_EQ(port.Read(1), Bytes{kAck});
      block.push_back(Xor(block));
      port.Write(block);
      ASSERT_EQ(port.Read(1), Bytes{kAck});
    }
    port.Write("END");
    ASSERT_EQ(port.Read(1), Bytes{kAck});
  }
  EXPECT_EQ(devsim.Terminate(), 0);
  // symlink_status looks at the link itself; following it would also report a leftover link as
  // missing once its target is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  std::ifstream in(report);
  // With exceptions off, a missing or broken report gives a discarded value, which the next line
  // turns into a test failure.
  const auto json = nlohmann::json::parse(in, nullptr, false);
  ASSERT_FALSE(json.is_discarded());
  ASSERT_EQ(json["uploads"].size(), 1u);
  EXPECT_EQ(json["uploads"][0]["part"], "Main");
  EXPECT_EQ(json["uploads"][0]["bytes"], 1024);
  EXPECT_EQ(json["uploads"][0]["matchesImage"], true);
  EXPECT_EQ(json["protocolErrors"], 0);
  std::remove(report.c_str());
}

TEST(DevsimProgramTest, RejectsABadFaultText) {
  DevsimProcess devsim({"--fault", "block-ack:loud"});
  EXPECT_TRUE(devsim.FirstLine().empty());
  // The program quits by itself over the unknown kind "loud". An ended child keeps its status
  // until it is waited for, so 2 can still be read here.
  EXPECT_EQ(devsim.Terminate(), 2);
}

}  // namespace
}  // namespace orvan::sim
