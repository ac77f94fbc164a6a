/*
 * Keeps one station process running while simulated devices come and go behind a single symlink,
 * and judges whether its threads and descriptors stay level. The station's standard error paces
 * the loop: each plug waits for its completion line and then its gone line before the next device
 * appears. Footprints come from /proc while the station runs, and ending it yields the table whose
 * rows are checked against the number of plugs.
 */
#include "station_bench.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "bench_image.h"

namespace orvan::bench {

namespace {

constexpr int kPlugs = 60;
constexpr int kSampleEvery = 10;

// What /proc says of the process now: resident KiB, threads, open descriptors.
struct Footprint {
  long rssKiB = 0;
  int threads = 0;
  int descriptors = 0;
};

// A process that cannot be read gives zeros, not an exception: the stream does not open, and the
// directory error lands in ec.
Footprint FootprintOf(pid_t pid) {
  Footprint footprint;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "VmRSS:") {
      fields >> footprint.rssKiB;
    } else if (key == "Threads:") {
      fields >> footprint.threads;
    }
  }
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++footprint.descriptors;
  }
  return footprint;
}

// The station as a child: its standard error read line by line as it comes.
class Station {
 public:
  Station(const std::string& tool, const std::string& image, const std::string& port) {
    int err[2];
    int out[2];
    if (pipe2(err, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // The copies made by dup2 do not carry close-on-exec, so they survive the exec while the
      // original pipe ends close there.
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      signal(SIGINT, SIG_DFL);
      execl(tool.c_str(), tool.c_str(), "update-all", image.c_str(), "--watch", "--port",
            port.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // If the write ends stayed open here, read would never report the end of the station's output.
    close(err[1]);
    close(out[1]);
    err_ = err[0];
    out_ = out[0];
  }
  ~Station() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(err_);
    close(out_);
  }

  pid_t Pid() const { return pid_; }

  // Reads standard error until `count` lines in all began with `prefix`; false after a minute.
  bool WaitFor(const std::string& prefix, int count) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      int seen = 0;
      // Each pass counts from the start of the kept text, so the number covers the station's whole
      // life; a line still without its newline is left for a later pass.
      for (std::size_t from = 0, end; (end = text_.find('\n', from)) != std::string::npos;
           from = end + 1) {
        seen += text_.compare(from, prefix.size(), prefix) == 0 ? 1 : 0;
      }
      if (seen >= count) {
        return true;
      }
      if (std::chrono::steady_clock::now() > giveUp) {
        return false;
      }
      // The one-second limit lets the deadline be checked even while the station is silent.
      pollfd ready{err_, POLLIN, 0};
      if (poll(&ready, 1, 1000) <= 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t got = read(err_, buffer, sizeof buffer);
      if (got <= 0) {
        return false;  // the station ended
      }
      text_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // SIGINT, then the table and the exit code.
  int End(std::string* table) {
    kill(pid_, SIGINT);
    char buffer[4096];
    for (ssize_t got; (got = read(out_, buffer, sizeof buffer)) > 0;) {
      table->append(buffer, static_cast<std::size_t>(got));
    }
    while (read(err_, buffer, sizeof buffer) > 0) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // The child has been reaped; without this reset the destructor would signal a pid that may by
    // then belong to another process.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1, out_ = -1;
  std::string text_;
};

}  // namespace

int StationFigures(const std::filesystem::path& dir, const std::string& tool) {
  const Image image = WriteImage(dir, "station.bin", 4096, 2048, 2048, 4096);
  const std::string port = (dir / "station-port").string();
  std::printf(
      "\nstation: update-all --watch on one port, %d devices plugged in one after another\n",
      kPlugs);
  Station station(tool, image.path, port);
  const auto start = std::chrono::steady_clock::now();
  std::vector<Footprint> samples;
  bool whole = true;
  for (int plug = 1; plug <= kPlugs && whole; ++plug) {
    sim::DeviceSimulator device(DeviceConfig(image, false));
    if (!StartDevice(device)) {
      return 1;
    }
    // The old link must go first, as create_symlink fails on an existing name; remove takes away
    // the link itself, not its target.
    std::filesystem::remove(port);
    std::filesystem::create_symlink(device.PortPath(), port);
    // The counts are totals, so plug 3 needs three completion lines and, below, three gone lines.
    whole = station.WaitFor(port + ": Update completed! (", plug) && AllArrived(device, 4);
    device.Stop();
    whole = whole && station.WaitFor(port + ": gone", plug);
    if (plug % kSampleEvery == 0 || plug == 1) {
      samples.push_back(FootprintOf(station.Pid()));
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string table;
  const int exitCode = station.End(&table);
  // One line of the table is not a run: 60 plugs need 61 newlines.
  const long rows = static_cast<long>(std::count(table.begin(), table.end(), '\n')) - 1;

  std::printf("  %-8s %10s %8s %12s\n", "after", "RSS KiB", "threads", "descriptors");
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The samples follow plugs 1, 10, 20 and so on, so index 0 prints 1 and index 3 prints 30.
    std::printf("  %-8d %10ld %8d %12d\n", i == 0 ? 1 : static_cast<int>(i) * kSampleEvery,
                samples[i].rssKiB, samples[i].threads, samples[i].descriptors);
  }
  // Only threads and descriptors are judged, last sample against first; resident memory is printed
  // for the reader.
  const bool bounded = !samples.empty() && samples.back().threads <= samples.front().threads &&
                       samples.back().descriptors <= samples.front().descriptors;
  std::printf("  %.2f s per plug (update, unplug, seen gone); table rows %ld of %d; exit %d\n",
              seconds / kPlugs, rows, kPlugs, exitCode);
  std::printf("  every plug updated once:           %s\n", Verdict(whole && rows == kPlugs));
  std::printf("  threads and descriptors bounded:   %s\n", Verdict(bounded));
  return whole && rows == kPlugs && exitCode == 0 && bounded ? 0 : 1;
}

}  // namespace orvan::bench
