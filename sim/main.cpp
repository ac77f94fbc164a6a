// orvan-devsim: plays the display device on a pseudo-terminal until stopped. The first line of
// its output is the port path the tool must open.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "device_simulator.h"
#include "devsim_report.h"
#include "fault_plan.h"
#include "orvan/version.h"

namespace {

// A command line that cannot be used ends with 2; a device, link or report that fails ends with 1.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

// Stamps the line with monotonic seconds and milliseconds: 5 s and 42000000 ns print as 5.042. It
// goes to stderr because the first line of stdout belongs to the port path.
void LogToStderr(const std::string& line) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "devsim %ld.%03ld: %s\n", static_cast<long>(now.tv_sec),
               now.tv_nsec / 1000000, line.c_str());
}

// Waits for SIGINT or SIGTERM (blocked in every thread), or until `seconds` have passed.
void WaitForStop(double seconds) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Zero, the default of --seconds, means no time limit, so only a signal ends this wait.
  if (seconds <= 0) {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return;
  }
  // The end is fixed once, so a wait that is cut short resumes with what is left, not with the
  // full time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      return;
    }
    // timespec takes whole seconds and the remainder apart: 2.5 s is 2500000000 ns, giving 2 and
    // 500000000.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    // A positive result is the signal taken; -1 means that time ran out or the call was
    // interrupted, and the loop then decides by the clock.
    if (sigtimedwait(&stopSignals, nullptr, &timeout) > 0) {
      return;
    }
  }
}

}  // namespace

// The order matters: parse, fill the config, block the signals, start the device, link, print the
// path, wait, stop, then remove the link and write the report. A return before the wait writes no
// report.
int main(int argc, char** argv) {
  using orvan::sim::Fault;
  CLI::App app{
      "orvan-devsim: the Orvan Aulo display device, simulated on a pseudo-terminal.\n"
      "Prints the port path to open on the first line of its output and serves it until\n"
      "SIGINT/SIGTERM (or --seconds). While it waits it sends the beacon 0xFD at 4800 baud;\n"
      "after 0xFE three times it takes \"SYN\" at 115200 baud and answers the version queries\n"
      "(KNV, KDV, VWG, RVV) and the uploads (KSU, KRU, USG sections, VUD sound data),\n"
      "checking block numbers, checksums and baud rates.",
      "orvan-devsim"};
  app.set_version_flag("--version", orvan::VersionLine("orvan-devsim"),
                       "Print the program's version and exit");
  // These initial values are the defaults. capture_default_str copies them into the help text, so
  // they must be set before the options are added.
  int model = 3;
  int mainVersion = 100, subVersion = 100, gpsVersion = 100;
  int soundVersion = 1;
  std::string expectImage, linkPath, reportPath;
  bool pace = false, verbose = false, faultPoints = false;
  double seconds = 0;
  std::vector<std::string> faultTexts;
  app.add_option("--model", model, "Model code reported in the Main version word (0-63)")
      ->capture_default_str()
      ->check(CLI::Range(0, 63));
  app.add_option("--main-version", mainVersion, "Main version number reported (0-1023; 0: none)")
      ->capture_default_str()
      ->check(CLI::Range(0, 1023));
  app.add_option("--sub-version", subVersion, "Sub version number reported (0-1023)")
      ->capture_default_str()
      ->check(CLI::Range(0, 1023));
  app.add_option("--gps-version", gpsVersion, "GPS version number reported (0-1023)")
      ->capture_default_str()
      ->check(CLI::Range(0, 1023));
  app.add_option("--sound-version", soundVersion,
                 "Sound version reported by RVV: its low byte is the first value byte")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  // Checked while parsing, so a missing image ends as a usage error before the device starts.
  app.add_option("--expect-image", expectImage,
                 "Image the device will receive: accepted uploads are compared with it byte for\n"
                 "byte, and afterwards the device reports the versions of what it took")
      ->check(CLI::ExistingFile);
  app.add_flag("--pace", pace,
               "Bytes take their time on the line: 10 bits each at the tool's baud rate");
  // Collected as text here and parsed once the command line is accepted; the names listed come
  // from the tables that ParseFault reads.
  app.add_option("--fault", faultTexts,
                 "Inject a fault: POINT:KIND[:times[:skip[:command]]] (repeatable).\n"
                 "POINT: " +
                     orvan::sim::FaultPointNames() +
                     ".\n"
                     "KIND: " +
                     orvan::sim::FaultKindNames() +
                     ".\n"
                     "times: how often in a row (1); skip: occurrences let pass first (0);\n"
                     "command: only in conversations with this command word, e.g. KRU.\n"
                     "Example: block-ack:nak:4 refuses the first block four times.");
  app.add_option("--link", linkPath,
                 "Also make a symbolic link at this path to the port (removed at exit)");
  app.add_option("--report", reportPath,
                 "At exit write a JSON report: uploads (sizes, CRC-32, match with the expected\n"
                 "image), protocol errors and torn blocks (blocks the tool left half sent)");
  app.add_flag("--fault-points", faultPoints,
               "Number the fault points the device reaches and list them in the --report, each\n"
               "as the --fault that strikes there (KIND to fill in)");
  app.add_option("--seconds", seconds, "Stop after this many seconds (default: run until stopped)")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--verbose", verbose, "Log each step of every conversation to stderr");
  app.footer(
      "Fault points: beacon (what the tool's search hears before a conversation), syn-echo (echo\n"
      "of \"SYN\"), reply-word (\"DAT\", \"4ND\", \"RDN\", \"NDG\", or \"SYN\" answering "
      "\"VUD\"),\n"
      "value (the two bytes of a version), value-ack (ACK after the value echo), ready "
      "(\"RDY\"),\n"
      "count-echo, go-ahead (the byte after the count is agreed), block-number-ack, block-ack,\n"
      "end-ack.\n"
      "Fault kinds: silence (nothing more in this conversation; at count-echo only the echo is\n"
      "missing), wrong (same length, wrong bytes: \"SYM\", NAK for ACK), short (all but the last\n"
      "byte), stray (0x00 before the answer), nak (NAK instead of the answer), unplug (the port\n"
      "vanishes, as when the cable is pulled), late (the answer comes after the tool's deadline\n"
      "for it), double (the answer twice). At the beacon a fault lasts 600 ms from the moment\n"
      "the tool listens: no beacon (silence, late), another byte (wrong, nak), one byte (short),\n"
      "0x00 first (stray), each byte twice (double).\n"
      "Example: orvan-devsim --expect-image fw.bin --fault ready:stray::0:KRU --report out.json");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version as exceptions too; app.exit prints their text and returns
    // 0. Its various error codes are folded into one.
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }

  orvan::sim::SimConfig config;
  // The range checks above make these casts lossless: at most 63 fits in 8 bits, at most 1023 in
  // 16.
  config.modelCode = static_cast<std::uint8_t>(model);
  config.mainVersion = static_cast<std::uint16_t>(mainVersion);
  config.subVersion = static_cast<std::uint16_t>(subVersion);
  config.gpsVersion = static_cast<std::uint16_t>(gpsVersion);
  // Splits the number into its two bytes: 513 is 0x0201, so the low byte is 1 and the high byte 2.
  config.soundVersionLow = static_cast<std::uint8_t>(soundVersion & 0xFF);
  config.soundVersionHigh = static_cast<std::uint8_t>(soundVersion >> 8);
  config.expectedImagePath = expectImage;
  config.pacing = pace;
  config.recordFaultPoints = faultPoints;
  for (const std::string& text : faultTexts) {
    std::string error;
    // The first fault that does not parse ends the program, before the device starts.
    auto fault = orvan::sim::ParseFault(text, &error);
    if (!fault) {
      std::cerr << "orvan-devsim: " << error << "\n";
      return kExitUsage;
    }
    config.faults.push_back(*fault);
  }
  if (verbose) {
    config.log = LogToStderr;
  }

  // Stop signals are taken by WaitForStop only: block them before the device thread starts so
  // that it inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A blocked signal stays pending until WaitForStop takes it. With the default action it would
  // end the process at once, leaving the link behind and the report unwritten.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  orvan::sim::DeviceSimulator sim(config);
  std::string error;
  if (!sim.Start(&error)) {
    std::cerr << "orvan-devsim: " << error << "\n";
    return kExitFailure;
  }
  if (!linkPath.empty()) {
    // Only an old link is replaced; a real file at that path is never deleted.
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose old port is gone is still
    // recognised and replaced.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(linkPath, ec))) {
      std::filesystem::remove(linkPath, ec);
    }
    // Fails if something still stands at the path. The call sets ec anew, so the test below sees
    // only its outcome.
    std::filesystem::create_symlink(sim.PortPath(), linkPath, ec);
    if (ec) {
      std::cerr << "orvan-devsim: cannot link " << linkPath << ": " << ec.message() << "\n";
      return kExitFailure;
    }
  }
  // Printed after the link is made, so a caller that has read this line can open either path.
  std::cout << sim.PortPath() << std::endl;  // the first line, flushed: callers wait for it

  WaitForStop(seconds);
  // Stopped before its uploads and statistics are read, so the report covers the finished run.
  sim.Stop();

  if (!linkPath.empty()) {
    std::error_code ec;
    // The error is dropped: a link that is already gone does not change the exit code.
    std::filesystem::remove(linkPath, ec);
  }
  if (!reportPath.empty()) {
    std::ofstream out(reportPath);
    out << orvan::sim::BuildReport(sim.PortPath(), expectImage, sim.Uploads(), sim.Stats());
    // Also catches a file that could not be opened: the stream has failed by then and the
    // insertion writes nothing.
    if (!out) {
      std::cerr << "orvan-devsim: cannot write the report " << reportPath << "\n";
      return kExitFailure;
    }
  }
  return kExitOk;
}
