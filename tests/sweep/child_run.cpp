/*
 * Starts a program with posix_spawn, sleeps in poll on a pidfd until it ends or the limit passes,
 * then reaps it and turns its wait status into a ChildResult. Output goes straight to the two
 * files, so a talkative child cannot stall on a full pipe. A failed start returns early with
 * `error` set and `started` false.
 */
#include "child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace orvan::sweep {

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& outPath,
                     const std::string& errPath, double limitSeconds) {
  ChildResult result;
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    // These pointers borrow the strings in `argv`, which stay alive through the spawn.
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    result.error = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
    return result;
  }
  result.started = true;

  // The child's end is a readable pidfd: poll it with the limit.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd exited{pidfd, POLLIN, 0};
    int ready = 0;
    do {
      // Worked out anew on each pass, so a signal that interrupts poll does not restart the limit:
      // with 30 s and an interruption after 12 s, the next wait is 18000 ms. The floor of 0
      // matters because a negative timeout makes poll wait without end.
      const auto left =
          std::chrono::duration<double>(limitSeconds) - (std::chrono::steady_clock::now() - start);
      const int ms = static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
      ready = poll(&exited, 1, ms);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      result.timedOut = true;
      // The child is not reaped until the waitpid below, so its pid cannot have passed to another
      // process.
      kill(pid, SIGKILL);
    }
    close(pidfd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // After a kill at the limit, `exitCode` stays -1 and `signal` 0, so our own SIGKILL is not taken
  // for a crash.
  if (!result.timedOut) {
    if (WIFEXITED(status)) {
      result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signal = WTERMSIG(status);
    }
  }
  return result;
}

}  // namespace orvan::sweep
