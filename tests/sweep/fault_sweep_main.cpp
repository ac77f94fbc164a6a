// orvan-fault-sweep: the device misbehaves at every point of an update, once per point and
// kind of fault, and the real orvan-fwupdate must keep the rule of sweep_verdict.h each time.
//
// One clean update against the simulator numbers the fault points it reaches (each reply, echo,
// value, ACK, block answer, "END" answer and beacon, from the detection's version queries to
// the closing one); then every point meets every fault kind the simulator injects, one run
// each, several at once, each bounded in time. Prints the count of runs and of outcomes, and
// every violation with its trace; exits 1 on a violation.
#include <fcntl.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "device_simulator.h"
#include "fault_plan.h"
#include "image/image_builder.h"
#include "sweep_verdict.h"

namespace orvan::sweep {
namespace {

using sim::Fault;
using sim::FaultKind;
using sim::FaultKindName;
using sim::FaultPointName;

constexpr FaultKind kKinds[] = {
    FaultKind::Silence, FaultKind::WrongBytes, FaultKind::ShortAnswer, FaultKind::StrayByte,
    FaultKind::Nak,     FaultKind::Unplug,     FaultKind::Late,        FaultKind::Double,
};
// On the paced line each byte the device sends takes ten byte times (0.9 ms).
constexpr int kPacedAnswerSlowdown = 10;
// Every section and the sound data differ from the device's, so a completed run sends all four.
const std::vector<std::string> kMustSend = {"KSU", "KRU", "USG", "VUD"};

struct Options {
  std::string fwupdate = ORVAN_FWUPDATE_EXE;
  int jobs = 12;
  double limitSeconds = 30;
  double waitSeconds = 4;
  int printTraces = 3;  // violations printed with their whole trace
  bool unpaced = true;  // every fault point on a line at memory speed
  bool paced = true;    // the sound upload's points on a paced line
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string FaultText(const Fault& fault) {
  std::string text = std::string(FaultPointName(fault.point)) + ":" +
                     std::string(FaultKindName(fault.kind)) + ":" + std::to_string(fault.times) +
                     ":" + std::to_string(fault.skip);
  if (!fault.command.empty()) {
    text += ":" + fault.command;
  }
  return text;
}

// One run: a simulator with at most one fault, the tool against it.
struct Run {
  std::optional<Fault> fault;
  bool paced = false;  // bytes take their time on the line, as on a real one
  ChildResult child;
  Verdict verdict;
  std::vector<sim::ReceivedUpload> uploads;
  sim::SimStats stats;
  std::string deviceLog;
  std::string toolErr;
  std::string toolOut;

  std::string Name() const {
    return (fault ? FaultText(*fault) : "clean") + (paced ? " (paced)" : "");
  }
};

class Sweep {
 public:
  Sweep(Options options, std::filesystem::path dir) : options_(std::move(options)), dir_(dir) {}

  bool MakeImage() {
    ImageSpec spec;
    spec.main = PatternSection(600, 101, 1);  // 2 blocks
    spec.sub = PatternSection(100, 102, 2);   // 1 block
    spec.gps = PatternSection(100, 103, 3);   // 1 block
    spec.sound = MakeSoundData(2048, 5);      // 2 blocks
    image_ = (dir_ / "sweep.bin").string();
    std::string reason;
    if (!WriteImageFile(image_, BuildImage(spec), &reason)) {
      std::fprintf(stderr, "orvan-fault-sweep: cannot write the image: %s\n", reason.c_str());
      return false;
    }
    return true;
  }

  void Execute(Run& run, int index, bool recordPoints) {
    sim::SimConfig config;
    config.mainVersion = config.subVersion = config.gpsVersion = 100;
    config.soundVersionLow = 1;
    config.expectedImagePath = image_;
    config.recordFaultPoints = recordPoints;
    config.pacing = run.paced;
    // The sweep's runs share two cores, so the tool often reacts later than a byte time of a
    // real line; gaps between the device's bytes keep the tool ahead of them, as on a real PC.
    config.answerSlowdown = run.paced ? kPacedAnswerSlowdown : 1;
    if (run.fault) {
      config.faults = {*run.fault};
    }
    auto log = std::make_shared<std::pair<std::mutex, std::string>>();
    config.log = [log, start = std::chrono::steady_clock::now()](const std::string& line) {
      const double at =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%8.3f ", at);
      std::lock_guard lock(log->first);
      log->second += stamp + line + "\n";
    };
    sim::DeviceSimulator device(config);
    std::string error;
    if (!device.Start(&error)) {
      run.verdict = {"no_simulator", "the simulator did not start: " + error};
      return;
    }
    // Runs in parallel each get a pseudo-terminal, and a closed one's number is soon given to
    // the next: a tool whose device was unplugged would then find another run's device under
    // the same name. Holding the port open keeps its number taken until this run ends, and a
    // tool that opens it after the unplug gets an error, as with a pulled cable.
    const int holdPort = ::open(device.PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (holdPort < 0) {
      run.verdict = {"no_simulator", "cannot hold " + device.PortPath() + " open"};
      return;
    }
    const std::string out = (dir_ / ("run-" + std::to_string(index) + ".out")).string();
    const std::string err = (dir_ / ("run-" + std::to_string(index) + ".err")).string();
    char wait[32];
    std::snprintf(wait, sizeof wait, "%g", options_.waitSeconds);
    run.child = RunChild({options_.fwupdate, "update", image_, "--port", device.PortPath(),
                          "--wait", wait, "--json", "--trace"},
                         out, err, options_.limitSeconds);
    device.Stop();
    ::close(holdPort);
    run.uploads = device.Uploads();
    run.stats = device.Stats();
    {
      std::lock_guard lock(log->first);
      run.deviceLog = log->second;
    }
    run.toolOut = ReadFile(out);
    run.toolErr = ReadFile(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    if (!run.child.started) {
      run.verdict = {"no_tool", run.child.error};
      return;
    }
    run.verdict = Judge({.timedOut = run.child.timedOut,
                         .signal = run.child.signal,
                         .exitCode = run.child.exitCode,
                         .stdOut = run.toolOut},
                        run.uploads, kMustSend);
  }

  int Main() {
    if (!MakeImage()) {
      return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    Run clean;
    Execute(clean, 0, true);
    if (clean.verdict.outcome != "completed" || !clean.verdict.violation.empty()) {
      std::printf("The clean update did not complete (%s %s): the sweep cannot start.\n",
                  clean.verdict.outcome.c_str(), clean.verdict.violation.c_str());
      PrintRun(clean);
      return 1;
    }
    std::vector<Run> runs;
    const auto addRuns = [&runs](const sim::FaultPointVisit& point, bool paced) {
      for (const FaultKind kind : kKinds) {
        Fault fault;
        fault.point = point.point;
        fault.kind = kind;
        fault.command = point.command;
        fault.skip = point.occurrence;
        Run run;
        run.fault = fault;
        run.paced = paced;
        runs.push_back(std::move(run));
      }
    };
    for (const sim::FaultPointVisit& point : clean.stats.faultPoints) {
      if (options_.unpaced) {
        addRuns(point, false);
      }
    }
    const std::vector<sim::FaultPointVisit> soundPoints = SoundConversationPoints(clean);
    for (const sim::FaultPointVisit& point : soundPoints) {
      if (options_.paced) {
        addRuns(point, true);
      }
    }
    std::printf(
        "Fault sweep: %zu fault points of a clean update (%.1f s), %zu kinds: %zu runs (the %zu "
        "points of the sound upload also on a paced line), %d at once\n",
        clean.stats.faultPoints.size(), clean.child.seconds, std::size(kKinds), runs.size(),
        soundPoints.size(), options_.jobs);
    std::fflush(stdout);

    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int j = 0; j < options_.jobs; ++j) {
      workers.emplace_back([&] {
        for (std::size_t i = next++; i < runs.size(); i = next++) {
          Execute(runs[i], static_cast<int>(i) + 1, false);
        }
      });
    }
    for (std::thread& worker : workers) {
      worker.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Report(runs, seconds);
  }

 private:
  // The points of the sound upload's conversation, from its "SYN" echo to its "END" answer. On
  // an unpaced line a doubled or stray answer arrives whole before the tool reads on, and the
  // purges clear what is left; on a paced line the rest is still arriving, and the sound
  // blocks, which carry no numbers, are where a left-over byte can pass for an answer.
  static std::vector<sim::FaultPointVisit> SoundConversationPoints(const Run& clean) {
    const auto& points = clean.stats.faultPoints;
    std::vector<sim::FaultPointVisit> sound;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (points[i].command != kMustSend.back()) {
        continue;
      }
      if (sound.empty() && i > 0 && points[i - 1].point == sim::FaultPoint::SynEcho) {
        sound.push_back(points[i - 1]);
      }
      sound.push_back(points[i]);
    }
    return sound;
  }

  int Report(const std::vector<Run>& runs, double seconds) {
    std::map<std::string, int> outcomes;
    std::map<std::string, std::map<std::string, int>> byKind;
    std::vector<const Run*> violations;
    const Run* slowest = nullptr;
    for (const Run& run : runs) {
      ++outcomes[run.verdict.outcome];
      ++byKind[std::string(FaultKindName(run.fault->kind))][run.verdict.outcome];
      if (!run.verdict.violation.empty()) {
        violations.push_back(&run);
      }
      if (slowest == nullptr || run.child.seconds > slowest->child.seconds) {
        slowest = &run;
      }
    }
    std::printf("\nOutcomes by fault kind:\n");
    for (const auto& [kind, counts] : byKind) {
      std::printf("  %-8s", kind.c_str());
      for (const auto& [outcome, count] : counts) {
        std::printf("  %s %d", outcome.c_str(), count);
      }
      std::printf("\n");
    }
    std::printf("\nRuns: %zu in %.1f s (slowest: %s, %.1f s)\n", runs.size(), seconds,
                slowest != nullptr ? slowest->Name().c_str() : "-",
                slowest != nullptr ? slowest->child.seconds : 0.0);
    std::printf("Outcomes:");
    for (const auto& [outcome, count] : outcomes) {
      std::printf(" %s %d,", outcome.c_str(), count);
    }
    std::printf(" violations %zu\n", violations.size());
    int printed = 0;
    for (const Run* run : violations) {
      std::printf("\nVIOLATION %s: %s: %s\n", run->Name().c_str(), run->verdict.outcome.c_str(),
                  run->verdict.violation.c_str());
      if (printed++ < options_.printTraces) {
        PrintRun(*run);
      }
    }
    std::printf("%zu passed, %zu failed\n", runs.size() - violations.size(), violations.size());
    return violations.empty() ? 0 : 1;
  }

  static void PrintRun(const Run& run) {
    std::printf("--- run %s: exit %d, signal %d, %s, %.2f s\n", run.Name().c_str(),
                run.child.exitCode, run.child.signal, run.child.timedOut ? "killed" : "ended",
                run.child.seconds);
    for (const sim::ReceivedUpload& upload : run.uploads) {
      std::printf("device took %s: %zu bytes of %u blocks, END %s, %s\n", upload.command.c_str(),
                  upload.data.size(), upload.announcedBlocks,
                  upload.endAcknowledged ? "acknowledged" : "not acknowledged",
                  upload.matchesImage ? "matches the image" : "differs from the image");
    }
    std::printf("--- tool's standard output:\n%s--- tool's trace (standard error):\n%s",
                run.toolOut.c_str(), run.toolErr.c_str());
    std::printf("--- device's log:\n%s--- end of run %s\n", run.deviceLog.c_str(),
                run.Name().c_str());
  }

  Options options_;
  std::filesystem::path dir_;
  std::string image_;
};

}  // namespace
}  // namespace orvan::sweep

int main(int argc, char** argv) {
  orvan::sweep::Options options;
  CLI::App app{
      "orvan-fault-sweep: one update of the device simulator per fault point and fault kind,\n"
      "each held to the rule: \"Update completed!\" only when every section sent arrived whole\n"
      "and every END was acknowledged; no hang, no crash. Exit 0: no violation; 1: violations\n"
      "(printed with the tool's trace and the device's log).",
      "orvan-fault-sweep"};
  app.add_option("--fwupdate", options.fwupdate, "the orvan-fwupdate program to sweep")
      ->capture_default_str();
  app.add_option("--jobs", options.jobs, "runs at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  app.add_option("--limit", options.limitSeconds, "seconds after which a run counts as a hang")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 600.0));
  app.add_option("--traces", options.printTraces, "violations printed with their whole trace")
      ->capture_default_str();
  std::string pass = "all";
  app.add_option("--pass", pass,
                 "all, unpaced (every point at memory speed) or paced (the sound upload's points "
                 "on a paced line)")
      ->capture_default_str()
      ->check(CLI::IsMember({"all", "unpaced", "paced"}));
  CLI11_PARSE(app, argc, argv);
  options.unpaced = pass != "paced";
  options.paced = pass != "unpaced";

  std::string pattern =
      (std::filesystem::temp_directory_path() / "orvan-fault-sweep-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("orvan-fault-sweep: mkdtemp");
    return 2;
  }
  const int code = orvan::sweep::Sweep(options, pattern).Main();
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  return code;
}
