// The built orvan-fwupdate as a child process whose standard output and standard error a test
// reads as they come, so that it can act (send a signal, plug a device in) at a point the
// output shows (POSIX builds).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvan::test {

inline constexpr int kHighestInheritedFd = 1024;

// Standard error on a terminal of this many columns (a pseudo-terminal in its usual mode), as a
// person at a terminal runs the tool.
struct OnTerminal {
  unsigned short columns = 200;
};

class ToolProcess {
 public:
  explicit ToolProcess(const std::vector<std::string>& args, bool ignoreSigint = false)
      : ToolProcess(args, ignoreSigint, std::nullopt) {}
  ToolProcess(const std::vector<std::string>& args, OnTerminal terminal)
      : ToolProcess(args, false, terminal) {}

 private:
  ToolProcess(const std::vector<std::string>& args, bool ignoreSigint,
              std::optional<OnTerminal> terminal) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 ||
        (terminal ? !OpenTerminal(*terminal, err) : pipe2(err, O_CLOEXEC) != 0)) {
      return;
    }
    std::vector<std::string> argv = {ORVAN_FWUPDATE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      // Nothing else of the test's: a descriptor the test closes to end another child (a port
      // holder's) must not stay open here.
      for (int fd = STDERR_FILENO + 1; fd < kHighestInheritedFd; ++fd) {
        close(fd);
      }
      // The test's own dispositions may be inherited as ignored (a test run started in the
      // background): the child starts from the defaults unless it is to ignore SIGINT.
      for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        signal(sig, SIG_DFL);
      }
      if (ignoreSigint) {
        signal(SIGINT, SIG_IGN);  // as a shell does for a program started in the background
      }
      std::vector<char*> raw;
      for (std::string& arg : argv) {
        raw.push_back(arg.data());
      }
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);  // a terminal's master reads EIO once the child's side has closed
    fds_ = {out[0], err[0]};
  }

 public:
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  ~ToolProcess() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      Finish();
    }
    for (const int fd : fds_) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }

  // Reads until `seen` holds for `count` complete lines of standard output (which 0) or
  // standard error (which 1), read now or before; false when the stream ends first or after a
  // minute.
  bool WaitForLine(int which, const std::function<bool(const std::string&)>& seen,
                   std::size_t count = 1) {
    return WaitForText(which, [&](const std::string& text) {
      std::size_t found = 0;
      for (std::size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos;
           from = end + 1) {
        if (seen(text.substr(from, end - from)) && ++found == count) {
          return true;
        }
      }
      return false;
    });
  }

  // Reads until `seen` holds for all that came on the stream so far (a terminal's bytes).
  bool WaitForText(int which, const std::function<bool(const std::string&)>& seen) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!seen(which == 0 ? out_ : err_)) {
      if (std::chrono::steady_clock::now() > giveUp || !ReadSome(1000)) {
        return false;
      }
    }
    return true;
  }

  void Signal(int signal) const { kill(pid_, signal); }
  pid_t Pid() const { return pid_; }

  // Reads both streams to their end and waits for the child: its exit code, or -signal.
  int Finish() {
    while (ReadSome(-1)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  // err: the master (to read) and the terminal's side (the child's standard error).
  static bool OpenTerminal(OnTerminal terminal, int err[2]) {
    err[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (err[0] < 0 || grantpt(err[0]) != 0 || unlockpt(err[0]) != 0) {
      return false;
    }
    winsize size{};
    size.ws_col = terminal.columns;
    size.ws_row = 50;
    ioctl(err[0], TIOCSWINSZ, &size);
    // Opened here, before the child runs: a master whose side was never opened reads EIO.
    err[1] = open(ptsname(err[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return err[1] >= 0;
  }

  // False once both streams have ended.
  bool ReadSome(int timeoutMs) {
    std::array<pollfd, 2> fds{};
    int open = 0;
    for (std::size_t i = 0; i < 2; ++i) {
      fds[i] = {fds_[i], POLLIN, 0};
      open += fds_[i] >= 0 ? 1 : 0;
    }
    if (open == 0) {
      return false;
    }
    if (poll(fds.data(), fds.size(), timeoutMs) <= 0) {
      return true;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t got = read(fds_[i], buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds_[i]);
        fds_[i] = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  bool ended_ = false;
  std::array<int, 2> fds_{-1, -1};
  std::string out_, err_;
};

}  // namespace orvan::test
