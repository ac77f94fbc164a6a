// orvan-bench: figures for the update engine, measured on the real orvan-fwupdate binary run
// as a child process against the device simulator (in this process, on a pseudo-terminal).
//
//   orvan-bench [update-all | soak | station] [PATH-TO-orvan-fwupdate]
//
// Prints, with the method of each figure:
//  - a whole paced update (115200 baud, 10 bits a byte): wall time, protocol bound, ratio;
//  - the tool's CPU time as a share of the update's wall time, and during 10 s of detection
//    with no device;
//  - the tool's peak resident memory;
//  - without pacing: the tool's time and CPU per 512-byte block;
//  - update-all with 1, 8 and 32 paced devices against one alone, and the same with 4 of them
//    behind ser2net (update_all_bench.h);
//    with "update-all" first, only these.
// With "soak" first, only the soak of update-all with random faults (soak_bench.h); the
// environment's ORVAN_SOAK_SEED chooses the faults (default 1). With "station" first, only the
// long station (station_bench.h).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_image.h"
#include "child_process.h"
#include "device_simulator.h"
#include "protocol_bound.h"
#include "pseudo_terminal.h"
#include "soak_bench.h"
#include "station_bench.h"
#include "update_all_bench.h"

namespace fs = std::filesystem;
using namespace orvan::bench;

namespace {

constexpr double kDetectSeconds = 10.0;

std::string g_tool = ORVAN_FWUPDATE_EXE;

ChildRun Update(const Image& image, const std::string& port) {
  return RunChild(
      {g_tool, "update", image.path, "--port", port, "--overwrite", "--json", "--wait", "20"});
}

ChildRun Detect(const std::vector<std::string>& extra, double waitSeconds) {
  std::vector<std::string> argv = {g_tool, "detect", "--wait", std::to_string(waitSeconds)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return RunChild(argv);
}

int PacedUpdate(const fs::path& dir) {
  const Image image = WriteBenchmarkImage(dir);
  orvan::sim::DeviceSimulator device(DeviceConfig(image, true));
  if (!StartDevice(device)) {
    return 1;
  }
  const ChildRun update = Update(image, device.PortPath());
  const double runStart = update.LineTime("UI:");
  if (update.exitCode != 0 || runStart < 0 || !AllArrived(device, 4)) {
    std::printf("paced update FAILED (exit %d)\n%s\n", update.exitCode, update.out.c_str());
    for (const auto& line : update.errLines) {
      std::printf("    %7.3f %s\n", line.seconds, line.text.c_str());
    }
    return 1;
  }
  // The same detection as the update's, alone: its CPU time is taken off the update's.
  const ChildRun detect = Detect({"--port", device.PortPath()}, 20);
  device.Stop();

  const double updateWall = update.wallSeconds - runStart;
  const auto items = orvan::bench::UpdateBound(image.mainBlocks, image.subBlocks, image.gpsBlocks,
                                               image.soundBlocks, false, true);
  const double bound = orvan::bench::TotalSeconds(items);
  const double ratio = updateWall / bound;
  const double updateCpu = update.CpuSeconds() - detect.CpuSeconds();
  const double cpuShare = 100.0 * updateCpu / updateWall;
  const double sectionsMiB = (image.subBlocks + image.gpsBlocks) * 512.0 / (1024.0 * 1024.0);
  const double rssMiB = update.peakRssKiB / 1024.0;

  std::printf("== Paced update: Main 64 KiB, Sub 16 KiB, GPS 16 KiB, sound 64 KiB, all sent ==\n");
  std::printf("  simulator paces every byte at 10 bits at the tool's baud and answers at once\n");
  std::printf("  command: orvan-fwupdate update IMAGE --port PTY --overwrite --json\n");
  std::printf(
      "  method: the run starts when the tool shows its first phase (\"UI: started\" on\n"
      "  stderr, within a millisecond of the Start); the detection before it (%.3f s)\n"
      "  is left out. The run ends when the process exits, after the closing version\n"
      "  query, which the bound includes too.\n",
      runStart);
  std::printf(
      "  protocol bound (every byte both ways at the line rate + 100 ms per port search)\n"
      "  and measured time of each part (from one phase's status text to the next):\n");
  const double marks[] = {update.LineTime("UI:"), update.LineTime("RD:"), update.LineTime("GPS:"),
                          update.LineTime("Sound data:"), update.wallSeconds};
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    std::printf("    %-32s bound %7.3f s", item.what.c_str(), item.Seconds());
    if (i < 3) {
      std::printf("  measured %7.3f s", marks[i + 1] - marks[i]);
    } else if (i == 3) {
      std::printf("  measured %7.3f s (with the closing query and the exit)", marks[4] - marks[3]);
    }
    std::printf("\n      (%llu B at 115200, %llu B at 4800, %u search)\n",
                static_cast<unsigned long long>(item.exchangeBytes),
                static_cast<unsigned long long>(item.searchBytes), item.searches);
  }
  std::printf("  update wall time      %8.3f s\n", updateWall);
  std::printf("  protocol bound        %8.3f s\n", bound);
  std::printf("  ratio                 %8.4f   (goal <= 1.02: %s)\n", ratio,
              Verdict(ratio <= 1.02));
  std::printf("  tool CPU, whole command %.3f s; detection alone %.3f s\n", update.CpuSeconds(),
              detect.CpuSeconds());
  std::printf("  tool CPU during update %7.2f %% of wall (goal <= 3 %%: %s)\n", cpuShare,
              Verdict(cpuShare <= 3.0));
  std::printf("  peak RSS              %8.2f MiB  (Sub+GPS %.3f MiB; goal <= 16 MiB beyond: %s)\n",
              rssMiB, sectionsMiB, Verdict(rssMiB - sectionsMiB <= 16.0));
  return 0;
}

void IdleDetection() {
  std::printf("\n== Detection with no device, %.0f s (orvan-fwupdate detect --wait %.0f) ==\n",
              kDetectSeconds, kDetectSeconds);
  const ChildRun system = Detect({}, kDetectSeconds);
  orvan::sim::Pty silent;  // a port that opens but never sends the beacon
  std::string error;
  ChildRun quiet;
  const bool havePty = silent.Create(&error);
  if (havePty) {
    quiet = Detect({"--port", silent.path()}, kDetectSeconds);
  }
  const auto show = [](const char* what, const ChildRun& run) {
    const double share = 100.0 * run.CpuSeconds() / run.wallSeconds;
    std::printf("  %-34s wall %6.2f s  CPU %6.3f s = %5.2f %% of one core (goal <= 1 %%: %s)\n",
                what, run.wallSeconds, run.CpuSeconds(), share, Verdict(share <= 1.0));
  };
  show("system port list", system);
  if (havePty) {
    show("one silent port (--port PTY)", quiet);
  }
}

void UnpacedBlocks(const fs::path& dir) {
  constexpr std::size_t kMainSize = 8 * 1024 * 1024;
  const Image image = WriteImage(dir, "unpaced.bin", kMainSize, 0, 0, 0);
  orvan::sim::DeviceSimulator device(DeviceConfig(image, false));
  if (!StartDevice(device)) {
    return;
  }
  const ChildRun update = Update(image, device.PortPath());
  device.Stop();
  const double at10 = update.LineTime("UI: 10%");
  const double at90 = update.LineTime("UI: 90%");
  std::printf("\n== Without pacing: Main 8 MiB (%u blocks of 512 bytes) ==\n", image.mainBlocks);
  if (update.exitCode != 0 || at10 < 0 || at90 < 0) {
    std::printf("  update FAILED (exit %d)\n", update.exitCode);
    return;
  }
  // The progress range is blocks + span + 10; the 10 % and 90 % lines mark the blocks between.
  const double span = static_cast<std::uint8_t>(10 * (image.mainBlocks / 90));
  const double range = image.mainBlocks + span + 10.0;
  const double blocks = 0.8 * range;
  std::printf(
      "  method: time between the \"UI: 10%%\" and \"UI: 90%%\" progress lines (%.0f\n"
      "  blocks), so the port searches and handshakes are left out; the simulator's\n"
      "  own work and the pseudo-terminal are included. CPU: the child's whole CPU time\n"
      "  over all blocks (an upper bound: it includes detection and handshakes).\n",
      blocks);
  std::printf("  wall per block        %8.1f us\n", (at90 - at10) * 1e6 / blocks);
  std::printf("  tool CPU per block    %8.1f us\n", update.CpuSeconds() * 1e6 / image.mainBlocks);
}

}  // namespace

int main(int argc, char** argv) {
  // "update-all" first: only the figures of several devices at once.
  const std::string only = argc > 1 ? argv[1] : "";
  const bool updateAllOnly = only == "update-all";
  const bool soakOnly = only == "soak";
  const bool stationOnly = only == "station";
  if (updateAllOnly || soakOnly || stationOnly) {
    --argc;
    ++argv;
  }
  if (argc > 1) {
    g_tool = argv[1];
  } else if (const char* env = std::getenv("ORVAN_FWUPDATE_EXE")) {
    g_tool = env;
  }
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path() / ("orvan-bench-" + std::to_string(getpid()));
  fs::create_directories(dir, ec);
  std::printf("orvan-bench: tool %s\n", g_tool.c_str());
  int result = 0;
  if (stationOnly) {
    result = StationFigures(dir, g_tool);
    fs::remove_all(dir, ec);
    return result;
  }
  if (soakOnly) {
    const char* seed = std::getenv("ORVAN_SOAK_SEED");
    result = SoakFigures(dir, g_tool, seed != nullptr ? std::strtoul(seed, nullptr, 10) : 1);
    fs::remove_all(dir, ec);
    return result;
  }
  if (!updateAllOnly) {
    std::printf("\n");
    result = PacedUpdate(dir);
    IdleDetection();
    UnpacedBlocks(dir);
  }
  result = UpdateAllFigures(dir, g_tool) != 0 ? 1 : result;
  fs::remove_all(dir, ec);
  return result;
}
