/*
 * Runs the tool as a child against groups of simulated devices and prints how its wall time, CPU
 * and memory compare with updating one device alone. The two single-device runs come first,
 * because their wall times are the divisors for the later rows. Each run gets a fresh set of
 * devices, which lives until its uploads have been checked, and passes through one function that
 * takes CPU readings before and after the child. A failed update turns the result to 1, while a
 * missed goal shows only in the printed verdict.
 */
#include "update_all_bench.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "bench_image.h"
#include "child_process.h"
#include "support/ser2net_server_pty.h"

extern char** environ;

namespace orvan::bench {

namespace {

// Kept as text because it goes straight into the tool's arguments and the printed method.
constexpr const char* kWaitSeconds = "20";
constexpr int kRemoteDevices = 4;  // behind ser2net, one ser2net process each
constexpr int kGoalDevices = 32;   // the count the goals are for
// A ratio of wall times: if one device alone takes 40 s, the whole group may take 42 s.
constexpr double kGoalRatio = 1.05;
constexpr double kGoalCpuPercent = 3.0;
constexpr const char* kPageLine = "orvan-fwupdate: the station's page: ";

// Members are destroyed in reverse order, so the ser2net servers go before the simulators whose
// ports they serve.
struct Devices {
  std::vector<std::unique_ptr<sim::DeviceSimulator>> simulators;
  std::vector<std::unique_ptr<test::Ser2netServer>> servers;  // for the first `remote` devices
  std::vector<std::string> portOptions;                       // --port NAME for each
};

// `count` paced devices, the first `remote` of them served by ser2net as rfc2217://.
bool StartPacedDevices(const Image& image, int count, int remote, Devices* devices) {
  // With a count of 8 and 4 remote, devices 0 to 3 get a server and 4 to 7 keep their local port,
  // which makes 16 entries in portOptions. On failure the devices already started stay in the
  // caller's struct and go when it does.
  for (int i = 0; i < count; ++i) {
    devices->simulators.push_back(
        std::make_unique<sim::DeviceSimulator>(DeviceConfig(image, true)));
    sim::DeviceSimulator& device = *devices->simulators.back();
    if (!StartDevice(device)) {
      return false;
    }
    std::string port = device.PortPath();
    if (i < remote) {
      devices->servers.push_back(std::make_unique<test::Ser2netServer>());
      std::string error;
      if (!devices->servers.back()->Start(port, &error)) {
        std::fprintf(stderr, "orvan-bench: cannot start ser2net: %s\n", error.c_str());
        return false;
      }
      // From here the tool must be given the server's name, not the pseudo-terminal that the
      // server itself uses.
      port = devices->servers.back()->PortName();
    }
    devices->portOptions.push_back("--port");
    devices->portOptions.push_back(port);
  }
  return true;
}

// Every device took all four uploads whole.
bool AllUpdated(const Devices& devices) {
  bool all = true;
  for (const auto& device : devices.simulators) {
    // The check stands left of && so that it runs for every device, even after an earlier one has
    // failed.
    all = AllArrived(*device, 4) && all;
  }
  return all;
}

// User + system CPU seconds of a running process, from /proc/PID/stat; 0 when unreadable.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces: the fields are counted after its end.
  const std::size_t close = text.rfind(')');
  // A process that has ended leaves the text empty, so no parenthesis is found.
  if (close == std::string::npos) {
    return 0;
  }
  // Skipping the parenthesis and the space puts field 3 first in the stream, which is why the
  // count below starts at 3.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {  // utime is field 14, stime 15
    if (i == 14) {
      user = std::stoull(field);
    } else if (i == 15) {
      system = std::stoull(field);
    }
  }
  // Both fields are in clock ticks: at 100 ticks a second, 200 user and 50 system ticks make 2.5
  // s.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A total since each server started, so a run's share is the difference of two readings taken
// while the same servers are alive.
double Ser2netCpuSeconds(const Devices& devices) {
  double seconds = 0;
  for (const auto& server : devices.servers) {
    seconds += ProcessCpuSeconds(server->Pid());
  }
  return seconds;
}

// This process's CPU seconds: the simulators' threads and the child's watch.
double OwnCpuSeconds() {
  // RUSAGE_SELF covers all threads of this process but not its children, which keeps the tool,
  // ser2net and the browser out of the simulators' figure.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures {
  ChildRun run;
  double simulatorCpu = 0;  // seconds
  double ser2netCpu = 0;    // seconds, all ser2net processes together
  bool pageOpen = false;    // a browser had the station's page open
};

// Headless Chromium with a page open, until it is destroyed.
class Browser {
 public:
  explicit Browser(const std::string& url, const std::filesystem::path& profile) {
    std::vector<std::string> argv = {"/usr/bin/chromium",
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--window-size=1500,1000",
                                     "--user-data-dir=" + profile.string()};
    if (geteuid() == 0) {
      argv.push_back("--no-sandbox");  // Chromium refuses to run as root with its sandbox
    }
    argv.push_back(url);
    // These pointers lead into the strings of argv, so argv must be complete before they are taken
    // and must outlive the spawn; the closing null ends the list.
    std::vector<char*> args;
    for (std::string& arg : argv) {
      args.push_back(arg.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A process group of its own: its helper processes end with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's own pid, which the destructor relies on
    // when it signals -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ) != 0) {
      // A failed spawn leaves the pid unspecified; -1 makes Started false and gives the destructor
      // nothing to signal.
      pid_ = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Browser() {
    if (pid_ > 0) {
      // The negative pid signals the whole group; the wait then reaps the browser process itself,
      // so no zombie is left.
      kill(-pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// None runs the tool without --http, Served adds the option, and Open also starts a browser on the
// address the tool prints.
enum class Page { None, Served, Open };

// The CPU figures are differences around the child's run, so the devices must already be started
// and stay alive until this returns.
Figures RunTool(const std::string& tool, const char* command, const Image& image,
                const Devices& devices, Page page = Page::None) {
  std::vector<std::string> argv = {tool,     command,  image.path,  "--overwrite",
                                   "--json", "--wait", kWaitSeconds};
  if (page != Page::None) {
    argv.insert(argv.end(), {"--http", "0"});
  }
  argv.insert(argv.end(), devices.portOptions.begin(), devices.portOptions.end());
  Figures figures;
  const double ownBefore = OwnCpuSeconds();
  const double ser2netBefore = Ser2netCpuSeconds(devices);
  std::unique_ptr<Browser> browser;
  const std::filesystem::path profile =
      std::filesystem::path(image.path).parent_path() / "chromium";
  figures.run = RunChild(argv, [&](const std::string& line) {
    // The browser starts at the first line beginning with the page prefix, and the rest of that
    // line is the address; later matches are ignored because the pointer is set.
    if (page == Page::Open && !browser && line.rfind(kPageLine, 0) == 0) {
      browser = std::make_unique<Browser>(line.substr(std::string(kPageLine).size()), profile);
    }
  });
  // Must be read before the reset below, which ends the browser and empties the pointer.
  figures.pageOpen = browser && browser->Started();
  browser.reset();
  figures.simulatorCpu = OwnCpuSeconds() - ownBefore;
  figures.ser2netCpu = Ser2netCpuSeconds(devices) - ser2netBefore;
  return figures;
}

// The cores this process and its children may run on (fewer under taskset).
int CoresForThisProcess() {
  // The mask shrinks under taskset, unlike the online count printed beside it; 0 stands for a
  // failed query.
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// A share of one core: 0.6 s of CPU over 30 s is 2 %, and work on several cores can pass 100 %.
// The wall time must not be zero.
double Percent(double cpuSeconds, double wallSeconds) {
  return 100.0 * cpuSeconds / wallSeconds;
}

void PrintHeader() {
  std::printf("  %-30s %9s  %7s  %9s  %13s  |  %s\n", "", "wall", "x alone", "tool CPU",
              "tool peak RSS", "not the tool's CPU");
}

// The caller picks the baseline in alone, which must be above zero; the ser2net column is printed
// for remote rows only.
void PrintRow(const char* what, const Figures& figures, double alone, bool remote) {
  const ChildRun& run = figures.run;
  std::printf("  %-30s %7.2f s  %7.3f  %7.2f %%  %9.2f MiB  |  simulators %5.1f %%", what,
              run.wallSeconds, run.wallSeconds / alone, Percent(run.CpuSeconds(), run.wallSeconds),
              run.peakRssKiB / 1024.0, Percent(figures.simulatorCpu, run.wallSeconds));
  if (remote) {
    std::printf("  ser2net %4.2f %%", Percent(figures.ser2netCpu, run.wallSeconds));
  }
  std::printf("\n");
}

// `update` of one device alone, local or behind ser2net: prints its row and returns its wall
// time, or 0 when it failed.
double UpdateAlone(const std::string& tool, const Image& image, bool remote) {
  Devices device;
  if (!StartPacedDevices(image, 1, remote ? 1 : 0, &device)) {
    return 0;
  }
  const Figures single = RunTool(tool, "update", image, device);
  // Exit code 0 is not enough: the simulators must also have received all the uploads.
  if (single.run.exitCode != 0 || !AllUpdated(device)) {
    std::printf("  update of one %sdevice FAILED (exit %d)\n%s\n", remote ? "remote " : "",
                single.run.exitCode, single.run.out.c_str());
    return 0;
  }
  // The run is its own baseline here, so its ratio prints as 1.000.
  PrintRow(remote ? "1 remote alone (update)" : "1 alone (update)", single, single.run.wallSeconds,
           remote);
  return single.run.wallSeconds;
}

// 32 local devices with the station's page served (--http), without and then with the page
// open in headless Chromium (its stream live for the whole run).
int PageFigures(const std::string& tool, const Image& image, double aloneWall) {
  int result = 0;
  for (const Page page : {Page::Served, Page::Open}) {
    Devices devices;
    // Devices that cannot be started end the function, whereas a failed update below is recorded
    // and the next page mode still runs.
    if (!StartPacedDevices(image, kGoalDevices, 0, &devices)) {
      return 1;
    }
    const Figures all = RunTool(tool, "update-all", image, devices, page);
    const char* what = page == Page::Open ? "  with --http, page open" : "  with --http, no page";
    // In the open mode a browser that did not start fails the row too, since the figures would
    // then not be for an open page.
    if (all.run.exitCode != 0 || !AllUpdated(devices) || (page == Page::Open && !all.pageOpen)) {
      std::printf("%s: update-all of %d devices FAILED (exit %d%s)\n%s\n", what, kGoalDevices,
                  all.run.exitCode, all.pageOpen ? "" : ", no browser", all.run.out.c_str());
      result = 1;
      continue;
    }
    PrintRow(what, all, aloneWall, false);
    if (page == Page::Open) {
      const double ratio = all.run.wallSeconds / aloneWall;
      const double cpu = Percent(all.run.CpuSeconds(), all.run.wallSeconds);
      std::printf(
          "    %d devices, page open: time %.3f x one alone (goal <= %.2f: %s); CPU %.2f %% of "
          "one core (goal <= %.0f %%: %s)\n",
          kGoalDevices, ratio, kGoalRatio, Verdict(ratio <= kGoalRatio), cpu, kGoalCpuPercent,
          Verdict(cpu <= kGoalCpuPercent));
    }
  }
  return result;
}

}  // namespace

int UpdateAllFigures(const std::filesystem::path& dir, const std::string& tool) {
  const Image image = WriteBenchmarkImage(dir);
  std::printf(
      "\n== update-all: 1, 8 and 32 paced devices at once, then with %d of them behind ser2net "
      "==\n"
      "  method: the whole command, from its start to its exit (detection, the update and\n"
      "  the closing version query of each device), against `update` of one local device\n"
      "  alone with the same options (--overwrite --json --wait %s), the rows with remote\n"
      "  devices against `update` of one remote device alone; same image, all sent.\n"
      "  Every simulator paces its bytes at the line rate and runs in this process; a remote\n"
      "  device is its pseudo-terminal served by its own ser2net (rfc2217://127.0.0.1:PORT).\n"
      "  CPU: the tool's user + system time as a share of one core over the command's wall\n"
      "  time; memory: its peak resident set. Beside them, not the tool's: the simulators'\n"
      "  CPU (this process) and the ser2net processes' CPU, as shares of one core.\n"
      "  At %d local devices also with the station's page served (--http 0), without and then\n"
      "  with the page open in headless Chromium (its live stream read for the whole run).\n"
      "  %d of %d online cores for this run; goals at %d devices: at most %.2f x one alone, at "
      "most %.0f %% CPU.\n",
      kRemoteDevices, kWaitSeconds, kGoalDevices, CoresForThisProcess(),
      static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), kGoalDevices, kGoalRatio, kGoalCpuPercent);

  PrintHeader();
  // These two baselines must come before the other rows, which divide by them.
  const double aloneWall = UpdateAlone(tool, image, false);
  // A remote device takes longer alone (ser2net's own delays): the remote rows compare with it.
  const double remoteAloneWall = UpdateAlone(tool, image, true);
  // UpdateAlone returns 0 for a failure, and going on would divide by it.
  if (aloneWall <= 0 || remoteAloneWall <= 0) {
    return 1;
  }

  int result = 0;
  for (const bool remote : {false, true}) {
    for (const int count : {1, 8, kGoalDevices}) {
      // Counts of 1, 8 and 32 give 1, 4 and 4 remote devices; the others stay local.
      const int remoteCount = remote ? std::min(count, kRemoteDevices) : 0;
      // Declared inside the loop so that each row's simulators and servers are gone before the
      // next row starts its own.
      Devices devices;
      if (!StartPacedDevices(image, count, remoteCount, &devices)) {
        return 1;
      }
      const Figures all = RunTool(tool, "update-all", image, devices);
      if (all.run.exitCode != 0 || !AllUpdated(devices)) {
        std::printf("  update-all of %d devices (%d remote) FAILED (exit %d)\n%s\n", count,
                    remoteCount, all.run.exitCode, all.run.out.c_str());
        result = 1;
        continue;
      }
      char what[64];
      std::snprintf(what, sizeof what, "update-all, %d%s", count,
                    remote ? (" (" + std::to_string(remoteCount) + " remote)").c_str() : "");
      // Remote rows use the remote baseline, so ser2net's own delay is not charged to updating
      // many devices at once.
      const double alone = remote ? remoteAloneWall : aloneWall;
      PrintRow(what, all, alone, remote);
      if (count == kGoalDevices) {
        // The verdicts are only printed: a missed goal leaves the result as it was.
        const double ratio = all.run.wallSeconds / alone;
        const double cpu = Percent(all.run.CpuSeconds(), all.run.wallSeconds);
        std::printf(
            "    %d devices: time %.3f x one %salone (goal <= %.2f: %s); CPU %.2f %% of "
            "one core (goal <= %.0f %%: %s)\n",
            count, ratio, remote ? "remote device " : "", kGoalRatio, Verdict(ratio <= kGoalRatio),
            cpu, kGoalCpuPercent, Verdict(cpu <= kGoalCpuPercent));
      }
    }
    if (!remote) {  // the devices of the last row have gone: 32 new ones for these rows
      // Keeps a 1 from an earlier row even when the page runs succeed.
      result = PageFigures(tool, image, aloneWall) != 0 ? 1 : result;
    }
  }
  return result;
}

}  // namespace orvan::bench
