/*
 * Runs update-all round after round against simulated devices with random faults, and checks that
 * no device is falsely reported completed and that neither the tool nor this process holds more at
 * the end than at the start. SoakFigures writes one image and passes one random generator through
 * the rounds, so the faults depend on the order of the draws. RunRound starts the devices, runs
 * the tool once over their ports and checks its JSON rows against what each device recorded. The
 * verdict compares the first round with the last, which repeats its faults.
 */
#include "soak_bench.h"

#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <vector>

#include "bench_image.h"
#include "child_process.h"
#include "fault_plan.h"

namespace orvan::bench {

namespace {

// At least one round is needed, because the first and last are read after the loop; with just one,
// they would be the same round and the comparison of the tool's figures would show nothing.
constexpr int kRounds = 30;
constexpr int kDevices = 8;
constexpr const char* kWaitSeconds = "5";
// The image must carry a section for each of these commands, since a device counts as whole only
// when it took all four. RandomFault also indexes the list with 0 to 3, so a change in its length
// must be followed there.
const std::vector<std::string> kUploads = {"KSU", "KRU", "USG", "VUD"};

// One fault for a device, or none (about one device in three runs clean). Any point, any kind,
// in any conversation, after a few occurrences of its point; a NAK may come often enough to
// use up the tool's repeats.
std::optional<sim::Fault> RandomFault(std::mt19937& random) {
  // Both ends are included, so draw(0, 2) gives 0 one time in three. The distribution is made anew
  // for each draw and keeps no state between calls: reseeding the generator is enough to repeat
  // the same faults.
  const auto draw = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  if (draw(0, 2) == 0) {
    return std::nullopt;
  }
  sim::Fault fault;
  // The casts need Beacon and EndAck to be the lowest and highest points, numbered without gaps
  // between them; the same holds for Silence and Double among the kinds. An enumerator added
  // outside these ends would not be drawn.
  fault.point = static_cast<sim::FaultPoint>(
      draw(static_cast<int>(sim::FaultPoint::Beacon), static_cast<int>(sim::FaultPoint::EndAck)));
  fault.kind = static_cast<sim::FaultKind>(
      draw(static_cast<int>(sim::FaultKind::Silence), static_cast<int>(sim::FaultKind::Double)));
  // At the beacon and the SYN echo the tool has not sent its command yet, so a fault there cannot
  // be tied to one.
  const bool commandKnown =
      fault.point != sim::FaultPoint::Beacon && fault.point != sim::FaultPoint::SynEcho;
  if (commandKnown && draw(0, 1) == 1) {
    fault.command = kUploads[static_cast<std::size_t>(draw(0, 3))];
  }
  // Only a NAK draws a number here, so the count of draws differs from fault to fault. Adding,
  // removing or reordering a draw changes the faults that a given seed stands for.
  fault.times = fault.kind == sim::FaultKind::Nak ? draw(1, 5) : 1;
  fault.skip = draw(0, 3);
  return fault;
}

// The fault as `orvan-devsim --fault` takes it.
std::string FaultText(const std::optional<sim::Fault>& fault) {
  if (!fault) {
    return "none";
  }
  // A fault with times 1, skip 2 and command KSU ends in ":1:2:KSU"; without a command the text
  // ends in a colon.
  return std::string(sim::FaultPointName(fault->point)) + ":" +
         std::string(sim::FaultKindName(fault->kind)) + ":" + std::to_string(fault->times) + ":" +
         std::to_string(fault->skip) + ":" + fault->command;
}

// The device took every section, each ended with an acknowledged "END" and byte for byte
// the image's: what "completed" must mean.
bool TookEverySectionWhole(const sim::DeviceSimulator& device) {
  const auto uploads = device.Uploads();
  for (const std::string& command : kUploads) {
    bool whole = false;
    for (const auto& upload : uploads) {
      // All three conditions must hold for the same upload. One whole upload per command is
      // enough, so a broken attempt before a good repeat does no harm.
      whole = whole || (upload.command == command && upload.endAcknowledged &&
                        upload.checkedAgainstImage && upload.matchesImage);
    }
    if (!whole) {
      return false;
    }
  }
  return true;
}

// This process's open descriptors and threads.
struct OwnFigures {
  int descriptors = 0;
  int threads = 0;
  bool operator==(const OwnFigures&) const = default;
};

// The descriptor count includes the one the iterator itself holds on the directory. It is there at
// each call, so differences between two calls stay right. A directory that cannot be opened counts
// 0.
OwnFigures Own() {
  OwnFigures figures;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end;
       !error && entry != end; entry.increment(error)) {
    ++figures.descriptors;
  }
  for (std::filesystem::directory_iterator entry("/proc/self/task", error), end;
       !error && entry != end; entry.increment(error)) {
    ++figures.threads;
  }
  return figures;
}

// A round that stops early keeps zeros in `after`, which cannot equal the figures taken at the
// start; if it is the last round, the comparison of this process fails.
struct Round {
  ChildRun run;
  std::map<std::string, int> results;  // result -> devices
  int falseCompleted = 0;
  int unreported = 0;  // devices without a row: not detected within the wait
  OwnFigures after;
};

// The devices are started before the tool because their port paths go on its command line.
// `devices` and `faults` share one index, which leads from a reported port back to the fault that
// device had.
Round RunRound(const std::string& tool, const Image& image, std::mt19937& random) {
  Round round;
  std::vector<std::unique_ptr<sim::DeviceSimulator>> devices;
  std::vector<std::string> faults;
  std::vector<std::string> argv = {tool,     "update-all", image.path,  "--overwrite",
                                   "--json", "--wait",     kWaitSeconds};
  for (int i = 0; i < kDevices; ++i) {
    sim::SimConfig config = DeviceConfig(image, true);
    const auto fault = RandomFault(random);
    if (fault) {
      config.faults = {*fault};
    }
    faults.push_back(FaultText(fault));
    devices.push_back(std::make_unique<sim::DeviceSimulator>(config));
    if (!StartDevice(*devices.back())) {
      round.results["simulator did not start"]++;
      return round;
    }
    argv.push_back("--port");
    argv.push_back(devices.back()->PortPath());
  }
  round.run = RunChild(argv);
  std::map<std::string, std::size_t> byPort;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // Each device is stopped before its uploads are read, so the record is judged after the run
    // and not during it.
    devices[i]->Stop();
    byPort[devices[i]->PortPath()] = i;
  }
  // With exceptions turned off, empty or broken output gives a discarded value, which is not an
  // array and ends the round below.
  const auto results = nlohmann::json::parse(round.run.out, nullptr, false);
  if (!results.is_array()) {
    round.results["no JSON result"]++;
    return round;
  }
  std::size_t reported = 0;
  for (const auto& object : results) {
    const std::string result = object.value("result", "?");
    round.results[result]++;
    const auto port = byPort.find(object.value("port", ""));
    // A row with an unknown port still counts among the results, but not as a reported device.
    if (port == byPort.end()) {
      continue;
    }
    ++reported;
    if (result == "completed" && !TookEverySectionWhole(*devices[port->second])) {
      ++round.falseCompleted;
      std::printf("    FALSE \"completed\": %s with fault %s\n", port->first.c_str(),
                  faults[port->second].c_str());
    }
  }
  // With 8 devices and 6 rows matched to their ports, 2 are unreported.
  round.unreported = static_cast<int>(devices.size() - reported);
  // The simulators must be destroyed before Own() counts, or their descriptors and threads would
  // be taken for growth of this process.
  devices.clear();
  round.after = Own();
  return round;
}

// Six completed devices and two unreported ones give "6 completed, 2 not detected". The map keeps
// the results in alphabetical order, so the lines of different rounds are easy to compare.
std::string ResultsText(const std::map<std::string, int>& results, int unreported) {
  std::string text;
  const auto add = [&text](int count, const std::string& what) {
    text += text.empty() ? "" : ", ";
    text += std::to_string(count);
    text += ' ';
    text += what;
  };
  for (const auto& [result, count] : results) {
    add(count, result);
  }
  if (unreported > 0) {
    add(unreported, "not detected");
  }
  return text;
}

}  // namespace

int SoakFigures(const std::filesystem::path& dir, const std::string& tool, unsigned seed) {
  const Image image = WriteImage(dir, "soak.bin", 4 * 1024, 2 * 1024, 2 * 1024, 4 * 1024);
  std::printf(
      "\n== Soak: update-all over %d paced devices with random faults, %d rounds (seed %u) ==\n"
      "  image: Main 4 KiB, Sub 2 KiB, GPS 2 KiB, sound 4 KiB, all sent (--overwrite)\n"
      "  each round: %d new simulators in this process, about two in three with one fault\n"
      "  (any point, kind and conversation, as `orvan-devsim --fault POINT:KIND:T:S:CMD`),\n"
      "  then one process `orvan-fwupdate update-all IMAGE --overwrite --json --wait %s`.\n"
      "  tool: its peak resident memory and the most descriptors and threads it had at once\n"
      "  (read from /proc every 20 ms while it runs), and the descriptors and threads it\n"
      "  still has when its result comes (\"at end\": every device done); bench: this\n"
      "  process's descriptors and threads after the round's simulators are gone. The last\n"
      "  round repeats the first one's faults, so their figures compare. False\n"
      "  \"completed\": a device the tool reports completed that did not take every section\n"
      "  whole.\n",
      kDevices, kRounds, seed, kDevices, kWaitSeconds);
  std::printf("  %5s %6s %4s %7s %12s %11s  %5s %5s  %s\n", "round", "wall s", "exit", "RSS MiB",
              "fds peak/end", "threads p/e", "b.fds", "b.thr", "results");
  std::mt19937 random(seed);
  // Taken before the first simulator exists, as the level this process has to return to.
  const OwnFigures before = Own();
  std::vector<Round> rounds;
  int falseCompleted = 0;
  for (int i = 0; i < kRounds; ++i) {
    if (i == kRounds - 1) {
      random.seed(seed);  // the last round draws the first one's faults: the two compare
    }
    Round round = RunRound(tool, image, random);
    std::printf("  %5d %6.2f %4d %7.2f %6d/%-5d %5d/%-5d  %5d %5d  %s\n", i + 1,
                round.run.wallSeconds, round.run.exitCode, round.run.peakRssKiB / 1024.0,
                round.run.peakDescriptors, round.run.descriptorsAtOutput, round.run.peakThreads,
                round.run.threadsAtOutput, round.after.descriptors, round.after.threads,
                ResultsText(round.results, round.unreported).c_str());
    // Shows each round as it ends, even when the output goes to a pipe or file.
    std::fflush(stdout);
    falseCompleted += round.falseCompleted;
    rounds.push_back(std::move(round));
  }
  // From a first peak of 10000 KiB the last may reach 10200; a lower one passes too. A descriptor
  // count of -1, when the tool was gone before it could be read, fails the comparison.
  const Round& first = rounds.front();
  const Round& last = rounds.back();
  std::map<std::string, int> totals;
  int unreported = 0;
  long peakRss = 0;
  for (const Round& round : rounds) {
    for (const auto& [result, count] : round.results) {
      totals[result] += count;
    }
    unreported += round.unreported;
    peakRss = std::max(peakRss, round.run.peakRssKiB);
  }
  // What the tool holds when its devices are done (read as its result comes) must not
  // change; peak memory may differ by a few pages of timing. The sampled peaks of descriptors
  // and threads are shown only: a short-lived descriptor is seen in one round, missed in another.
  const bool toolSame = first.run.descriptorsAtOutput == last.run.descriptorsAtOutput &&
                        first.run.threadsAtOutput == last.run.threadsAtOutput &&
                        first.run.descriptorsAtOutput >= 0 &&
                        last.run.peakRssKiB <= first.run.peakRssKiB * 102 / 100;
  // Comparing with `before` as well catches something the first round left behind and later rounds
  // did not add to.
  const bool benchSame = first.after == last.after && last.after == before;
  std::printf("  devices: %s\n", ResultsText(totals, unreported).c_str());
  std::printf(
      "  tool, first round / last round: peak RSS %.2f / %.2f MiB (most of all rounds %.2f),\n"
      "    at end descriptors %d / %d, threads %d / %d: %s\n"
      "    (sampled peaks: descriptors %d / %d, threads %d / %d)\n",
      first.run.peakRssKiB / 1024.0, last.run.peakRssKiB / 1024.0, peakRss / 1024.0,
      first.run.descriptorsAtOutput, last.run.descriptorsAtOutput, first.run.threadsAtOutput,
      last.run.threadsAtOutput, toolSame ? "the same" : "DIFFERENT", first.run.peakDescriptors,
      last.run.peakDescriptors, first.run.peakThreads, last.run.peakThreads);
  std::printf(
      "  bench before / after the first / after the last round: descriptors %d / %d / %d,\n"
      "    threads %d / %d / %d: %s\n",
      before.descriptors, first.after.descriptors, last.after.descriptors, before.threads,
      first.after.threads, last.after.threads, benchSame ? "the same" : "DIFFERENT");
  std::printf("  false \"completed\": %d (goal: 0: %s)\n", falseCompleted,
              Verdict(falseCompleted == 0));
  // Devices that failed or were not detected do not change the exit status, since the faults can
  // cause both.
  return falseCompleted == 0 && toolSame && benchSame ? 0 : 1;
}

}  // namespace orvan::bench
