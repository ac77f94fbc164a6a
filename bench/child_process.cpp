#include "child_process.h"

#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace orvan::bench {

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What /proc says of the child now; zeros once it has gone.
struct ChildSample {
  // Its own peak resident memory so far (VmHWM of its current program). wait4's ru_maxrss is
  // no measure of the child alone: posix_spawn starts it in this process's memory, and Linux
  // carries that memory's high-water mark over the exec, so a benchmark that has grown (an
  // 8 MiB image in its simulator) would be counted as the child's.
  long highWaterKiB = 0;
  int threads = 0;
  int descriptors = 0;
  bool running = false;  // neither gone nor a zombie whose descriptors are closed
};

ChildSample SampleChild(pid_t pid) {
  ChildSample sample;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("State:", 0) == 0) {
      sample.running = line.find('Z') == std::string::npos && line.find('X') == std::string::npos;
    } else if (line.rfind("VmHWM:", 0) == 0) {
      sample.highWaterKiB = std::stol(line.substr(6));
    } else if (line.rfind("Threads:", 0) == 0) {
      sample.threads = std::stoi(line.substr(8));
    }
  }
  std::error_code error;
  for (std::filesystem::directory_iterator entry(proc + "/fd", error), end; !error && entry != end;
       entry.increment(error)) {
    ++sample.descriptors;
  }
  return sample;
}

// How often the child's high-water mark is read while it runs (poll's time-out, in ms).
constexpr int kMemorySampleMs = 20;

}  // namespace

double ChildRun::LineTime(const std::string& prefix) const {
  for (const TimedLine& line : errLines) {
    if (line.text.rfind(prefix, 0) == 0) {
      return line.seconds;
    }
  }
  return -1;
}

ChildRun RunChild(const std::vector<std::string>& argv,
                  const std::function<void(const std::string&)>& onErrLine) {
  ChildRun run;
  int errPipe[2];
  int outPipe[2];
  if (pipe(errPipe) != 0 || pipe(outPipe) != 0) {
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);

  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(errPipe[1]);
  close(outPipe[1]);
  if (spawned != 0) {
    close(errPipe[0]);
    close(outPipe[0]);
    return run;
  }
  run.started = true;

  std::string partial;
  pollfd fds[2] = {{errPipe[0], POLLIN, 0}, {outPipe[0], POLLIN, 0}};
  int open = 2;
  char buffer[4096];
  long sampledPeakKiB = 0;
  while (open > 0) {
    const ChildSample sample = SampleChild(pid);
    sampledPeakKiB = std::max(sampledPeakKiB, sample.highWaterKiB);
    run.peakThreads = std::max(run.peakThreads, sample.threads);
    run.peakDescriptors = std::max(run.peakDescriptors, sample.descriptors);
    if (poll(fds, 2, kMemorySampleMs) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (pollfd& fd : fds) {
      if (fd.fd < 0 || (fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      const ssize_t got = read(fd.fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fd.fd);
        fd.fd = -1;
        --open;
        continue;
      }
      if (fd.fd == outPipe[0]) {
        if (run.out.empty()) {
          const ChildSample atOutput = SampleChild(pid);
          if (atOutput.running) {
            run.descriptorsAtOutput = atOutput.descriptors;
            run.threadsAtOutput = atOutput.threads;
          }
        }
        run.out.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      const double now = Since(start);
      partial.append(buffer, static_cast<std::size_t>(got));
      std::size_t newline;
      while ((newline = partial.find_first_of("\r\n")) != std::string::npos) {
        if (newline > 0) {
          run.errLines.push_back({now, partial.substr(0, newline)});
          if (onErrLine) {
            onErrLine(run.errLines.back().text);
          }
        }
        partial.erase(0, newline + 1);
      }
    }
  }

  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.wallSeconds = Since(start);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.userSeconds = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
  run.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
  // The sampled mark misses only growth in the child's last moments; ru_maxrss is an upper
  // bound, used when the child ended before it could be read.
  run.peakRssKiB = sampledPeakKiB > 0 ? sampledPeakKiB : usage.ru_maxrss;
  return run;
}

}  // namespace orvan::bench
