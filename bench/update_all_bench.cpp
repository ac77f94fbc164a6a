#include "update_all_bench.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "bench_image.h"
#include "child_process.h"

namespace orvan::bench {

namespace {

constexpr const char* kWaitSeconds = "20";

struct Devices {
  std::vector<std::unique_ptr<sim::DeviceSimulator>> simulators;
  std::vector<std::string> portOptions;  // --port PATH for each
};

bool StartPacedDevices(const Image& image, int count, Devices* devices) {
  for (int i = 0; i < count; ++i) {
    devices->simulators.push_back(
        std::make_unique<sim::DeviceSimulator>(DeviceConfig(image, true)));
    if (!StartDevice(*devices->simulators.back())) {
      return false;
    }
    devices->portOptions.push_back("--port");
    devices->portOptions.push_back(devices->simulators.back()->PortPath());
  }
  return true;
}

// Every device took all four uploads whole.
bool AllUpdated(const Devices& devices) {
  bool all = true;
  for (const auto& device : devices.simulators) {
    all = AllArrived(*device, 4) && all;
  }
  return all;
}

ChildRun RunTool(const std::string& tool, const char* command, const Image& image,
                 const Devices& devices) {
  std::vector<std::string> argv = {tool,     command,  image.path,  "--overwrite",
                                   "--json", "--wait", kWaitSeconds};
  argv.insert(argv.end(), devices.portOptions.begin(), devices.portOptions.end());
  return RunChild(argv);
}

}  // namespace

int UpdateAllFigures(const std::filesystem::path& dir, const std::string& tool) {
  const Image image = WriteBenchmarkImage(dir);
  std::printf(
      "\n== update-all: 1, 4 and 8 paced devices at once (benchmark image, all sent) ==\n"
      "  method: the whole command, from its start to its exit (detection, the update and\n"
      "  the closing version query of each device), against `update` of one device alone\n"
      "  with the same options (--overwrite --json --wait %s); every simulator paces its\n"
      "  bytes at the line rate and runs in this process. CPU: the tool's user + system\n"
      "  time as a share of the command's wall time; memory: its peak resident set.\n",
      kWaitSeconds);

  Devices alone;
  if (!StartPacedDevices(image, 1, &alone)) {
    return 1;
  }
  const ChildRun single = RunTool(tool, "update", image, alone);
  if (single.exitCode != 0 || !AllUpdated(alone)) {
    std::printf("  update of one device FAILED (exit %d)\n", single.exitCode);
    return 1;
  }
  std::printf("  one device alone (update)   wall %7.2f s  CPU %5.2f %%  peak RSS %6.2f MiB\n",
              single.wallSeconds, 100.0 * single.CpuSeconds() / single.wallSeconds,
              single.peakRssKiB / 1024.0);

  int result = 0;
  for (const int count : {1, 4, 8}) {
    Devices devices;
    if (!StartPacedDevices(image, count, &devices)) {
      return 1;
    }
    const ChildRun all = RunTool(tool, "update-all", image, devices);
    if (all.exitCode != 0 || !AllUpdated(devices)) {
      std::printf("  update-all of %d devices FAILED (exit %d)\n%s\n", count, all.exitCode,
                  all.out.c_str());
      result = 1;
      continue;
    }
    const double ratio = all.wallSeconds / single.wallSeconds;
    const double cpuShare = 100.0 * all.CpuSeconds() / all.wallSeconds;
    std::printf(
        "  update-all, %d device%s      wall %7.2f s  = %.3f x alone  CPU %5.2f %%  peak RSS "
        "%6.2f MiB\n",
        count, count == 1 ? " " : "s", all.wallSeconds, ratio, cpuShare, all.peakRssKiB / 1024.0);
    if (count == 8) {
      std::printf(
          "  8 devices: time %.3f x one alone (goal <= 1.05: %s); CPU %.2f %% of one core "
          "(goal <= 3 %%: %s)\n",
          ratio, Verdict(ratio <= 1.05), cpuShare, Verdict(cpuShare <= 3.0));
    }
  }
  return result;
}

}  // namespace orvan::bench
