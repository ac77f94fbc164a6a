// record_device_seeds DIR: the update fuzzer's seeds, recorded from the simulator. Each seed is
// one real update (RunUpdate over a pseudo-terminal, real clock) against the device
// simulator, written as the device's answers at each fault point, in the fuzzer's input format
// (fuzzed_device.h): the clean conversation of every image, and a few with a fault in them.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "device_fuzz_images.h"
#include "device_simulator.h"
#include "fault_plan.h"
#include "fuzzed_device.h"

namespace {

using orvan::sim::FaultPointVisit;

// One row of main's table: which image to update the simulated device with, and what goes wrong on
// the way.
struct Seed {
  std::string name;
  // Index into FuzzImages(), and also the argument of SeedSetup, so that the recorded run and the
  // seed's header name the same image.
  std::size_t image;
  std::string fault;  // "" for a clean update
};

// Turns each visit into [delay][length][bytes], in visit order, since FuzzedDevice::At consumes
// one record per fault point it reaches. Normal answers are written out in full, never as
// kRecordNormal.
std::vector<std::uint8_t> Records(const std::vector<FaultPointVisit>& visits) {
  std::vector<std::uint8_t> records;
  for (const FaultPointVisit& visit : visits) {
    // The delay byte is coarse from 128 ms up: 200 ms becomes 128 + 72 / 32 = 130, which
    // DecodeDelay reads back as 192 ms.
    records.push_back(orvan::fuzz::EncodeDelay(visit.delayMs));
    // An unplug record ends after its marker; At reads no bytes behind it.
    if (visit.injected == orvan::sim::FaultKind::Unplug) {
      records.push_back(orvan::fuzz::kRecordUnplug);
      continue;
    }
    // Capped at 253 because 0xFE and 0xFF in this place are markers. An empty answer gives length
    // 0, which is silence.
    records.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(visit.sent.size(), 253)));
    // The same cap as in the length byte: if the two differed, At would take the rest of this
    // answer for the next record.
    records.insert(
        records.end(), visit.sent.begin(),
        visit.sent.begin() + static_cast<long>(std::min<std::size_t>(visit.sent.size(), 253)));
  }
  return records;
}

// Returns false, after a message, when the fault text does not parse or the simulator does not
// start; in both cases no file has been opened yet.
bool Record(const Seed& seed, const std::string& folder) {
  const orvan::fuzz::FuzzImage& image = orvan::fuzz::FuzzImages()[seed.image];
  orvan::sim::SimConfig config;
  config.mainVersion = config.subVersion = config.gpsVersion = 100;
  config.soundVersionLow = 1;
  config.expectedImagePath = image.path;
  config.recordFaultPoints = true;
  if (!seed.fault.empty()) {
    std::string error;
    const auto fault = orvan::sim::ParseFault(seed.fault, &error);
    if (!fault) {
      std::fprintf(stderr, "record_device_seeds: %s\n", error.c_str());
      return false;
    }
    config.faults = {*fault};
  }
  orvan::sim::DeviceSimulator device(config);
  std::string error;
  if (!device.Start(&error)) {
    std::fprintf(stderr, "record_device_seeds: %s\n", error.c_str());
    return false;
  }
  // The seed begins with the setup header, and the run below takes its settings from these same
  // bytes, so the answers are recorded under the setup the fuzzer will read back.
  std::vector<std::uint8_t> bytes = orvan::fuzz::SeedSetup(seed.image);
  orvan::fuzz::RunSetup setup = orvan::fuzz::ReadSetup(bytes.data(), bytes.size());
  orvan::CSerialPort port(orvan::DefaultSerialSystem(), orvan::SystemClock());
  port.SetExplicitPorts({device.PortPath()});
  orvan::EngineEvents events;
  const orvan::StopRequest noStop;
  const orvan::UpdateReport report =
      orvan::RunUpdate(orvan::fuzz::RunInputsFor(setup), port, events, noStop);
  device.Stop();

  const std::vector<std::uint8_t> records = Records(device.Stats().faultPoints);
  // The records follow the header directly: the fuzzer splits its input at kSetupSize and hands
  // the rest to FuzzedDevice.
  bytes.insert(bytes.end(), records.begin(), records.end());
  const std::string path = folder + "/" + seed.name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The update's outcome is only printed, so a run that its fault made fail still gives a seed.
  std::printf("%s: %zu fault points, %s\n", path.c_str(), device.Stats().faultPoints.size(),
              report.message.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: record_device_seeds DIR\n");
    return 2;
  }
  // The names must differ, as each is a file name in DIR and a later seed would overwrite an
  // earlier one.
  const std::vector<Seed> seeds = {
      {"clean-0", 0, ""},
      {"clean-1", 1, ""},
      {"clean-2", 2, ""},
      {"clean-3", 3, ""},
      {"block-nak-0", 0, "block-ack:nak:2:1:KSU"},
      {"count-silent-0", 0, "count-echo:silence:1:0:KRU"},
      {"ready-stray-0", 0, "ready:stray:1:0:KRU"},
      {"sound-block-late-0", 0, "block-ack:late:1:0:VUD"},
  };
  for (const Seed& seed : seeds) {
    // The first failure ends the program with 1; seeds written before it stay in DIR.
    if (!Record(seed, argv[1])) {
      return 1;
    }
  }
  return 0;
}
