// libFuzzer target for the device side of an update: the engine's run (RunUpdate, its phases,
// CSerialPort) talks through an in-memory serial system to the simulator's device, whose
// answers and their timing come from the input (fuzzed_device.h), on a fake clock and on one
// thread (the device runs when the tool's reads and writes give it its turn), so that one
// execution is a whole update in a fraction of a millisecond.
//
// It traps on a "completed" that the rule forbids (a section the tool sent that the device did
// not take whole, an "END" it did not acknowledge or whose answer the tool took from before the
// "END", a section planned but never sent), on "File incorrect!" for a well-formed image, on a
// wait past its deadline, and on a run that does not end; the sanitizers catch the rest. Where
// the device itself spoke out of step, what it took is not held to the image
// (TakenUpload::outOfStep): no tool can see that. fuzz/replay/ keeps inputs that must run clean.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device_fuzz_images.h"
#include "fuzzed_device.h"
#include "serial/byte_trace.h"
#include "serial/serial_port.h"
#include "update/run_update.h"

namespace {

using orvan::fuzz::FuzzedDevice;

[[noreturn]] void Trap(const std::string& what) {
  std::fprintf(stderr, "update_device_fuzzer: %s\n", what.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

// With ORVAN_FUZZ_TRACE set (when replaying a finding), every byte on the line and every open
// and close, with the fake clock's milliseconds.
class ReplayTrace : public orvan::ByteTrace {
 public:
  explicit ReplayTrace(const orvan::test::FakeClock& clock) : clock_(clock) {}
  void OnBytes(Direction direction, const std::uint8_t* bytes, std::size_t count,
               std::uint32_t) override {
    std::fprintf(stderr, "[%6llu ms] %s", static_cast<unsigned long long>(clock_.Now()),
                 direction == Direction::Sent ? "tool > dev" : "tool < dev");
    for (std::size_t i = 0; i < count && i < 16; ++i) {
      std::fprintf(stderr, " %02X", bytes[i]);
    }
    std::fprintf(stderr, count > 16 ? " ... (%zu bytes)\n" : "\n", count);
  }
  void OnOpen(const char*, std::uint32_t baud, orvan::LinkResult result, std::uint32_t) override {
    std::fprintf(stderr, "[%6llu ms] open at %u baud: %s\n",
                 static_cast<unsigned long long>(clock_.Now()), baud,
                 result == orvan::LinkOk ? "ok" : "failed");
  }
  void OnClose(std::uint32_t) override {
    std::fprintf(stderr, "[%6llu ms] close\n", static_cast<unsigned long long>(clock_.Now()));
  }

 private:
  const orvan::test::FakeClock& clock_;
};

// Up to 8 bytes from `at`, in hex.
std::string Hex(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::string text;
  char byte[4];
  for (std::size_t i = at; i < bytes.size() && i < at + 8; ++i) {
    std::snprintf(byte, sizeof byte, "%02X ", bytes[i]);
    text += byte;
  }
  return text;
}

std::string EndAnswerText(const orvan::fuzz::TakenUpload& upload) {
  if (!upload.endAnswerRead) {
    return "nothing";
  }
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", *upload.endAnswerRead);
  return byte + std::string(upload.endAnswerFresh ? "" : " (sent before the END)");
}

bool Sent(const FuzzedDevice& device, const std::string& command) {
  const auto& words = device.UploadWordsSent();
  return std::find(words.begin(), words.end(), command) != words.end();
}

void CheckCompleted(const FuzzedDevice& device, const orvan::fuzz::RunSetup& setup,
                    const orvan::sim::ExpectedImage& expected) {
  for (const orvan::fuzz::TakenUpload& upload : device.Uploads()) {
    // The tool's own evidence: it read an ACK that the device sent after the "END".
    if (upload.endAnswerRead != orvan::sim::kAck || !upload.endAnswerFresh) {
      Trap("\"Update completed!\" although the tool took " + EndAnswerText(upload) +
           " for the answer to its END for " + upload.command);
    }
    if (upload.outOfStep) {
      continue;  // what the device took is not held to the image (TakenUpload::outOfStep)
    }
    if (!upload.endAcknowledged) {
      Trap("\"Update completed!\" although the device acknowledged no END for " + upload.command);
    }
    if (!upload.matchesImage) {
      const orvan::sim::ExpectedPart* part = expected.ForCommand(upload.command);
      std::size_t at = 0;
      while (part != nullptr && at < part->wire.size() && at < upload.data.size() &&
             part->wire[at] == upload.data[at]) {
        ++at;
      }
      Trap("\"Update completed!\" although " + upload.command + " did not arrive whole (" +
           std::to_string(upload.data.size()) + " bytes taken, of " +
           std::to_string(part != nullptr ? part->wire.size() : 0) + "; first difference at " +
           std::to_string(at) + ": " + Hex(upload.data, at) + " taken, " +
           (part != nullptr ? Hex(part->wire, at) : "") + " in the image)");
    }
  }
  for (const std::string& word : device.UploadWordsSent()) {
    const auto& uploads = device.Uploads();
    if (std::none_of(uploads.begin(), uploads.end(),
                     [&](const orvan::fuzz::TakenUpload& u) { return u.command == word; })) {
      Trap("\"Update completed!\" although the device never took the " + word + " the tool sent");
    }
  }
  const struct {
    bool present, planned;
    const char* command;
  } plan[] = {
      {expected.main.present, setup.overwrite || !setup.sameMain, "KSU"},
      {expected.sub.present, setup.overwrite || !setup.sameSub, "KRU"},
      {expected.gps.present, setup.overwrite || !setup.sameGps, "USG"},
      {expected.sound.present, setup.overwrite, "VUD"},  // else the device's sound version decides
  };
  for (const auto& section : plan) {
    if (section.present && section.planned && !Sent(device, section.command)) {
      Trap(std::string("\"Update completed!\" although ") + section.command + " was never sent");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const orvan::fuzz::RunSetup setup = orvan::fuzz::ReadSetup(data, size);
  const std::size_t header = std::min(size, orvan::fuzz::kSetupSize);
  const orvan::fuzz::FuzzImage& image = orvan::fuzz::FuzzImages()[setup.image];

  orvan::test::FakeClock clock(setup.firstTick);
  FuzzedDevice device(clock, image.expected, data + header, size - header, Trap);
  orvan::test::MemorySerialSystem system(clock, device.Line(), "FUZZ0");
  orvan::CSerialPort port(system, clock);
  ReplayTrace trace(clock);
  if (std::getenv("ORVAN_FUZZ_TRACE") != nullptr) {
    port.SetTrace(&trace);
  }
  orvan::EngineEvents events;
  const orvan::StopRequest noStop;
  const orvan::UpdateReport report =
      orvan::RunUpdate(orvan::fuzz::RunInputsFor(setup), port, events, noStop);

  switch (report.result) {
    case orvan::UpdateReport::Result::Completed:
      CheckCompleted(device, setup, image.expected);
      break;
    case orvan::UpdateReport::Result::Failed:
      break;
    case orvan::UpdateReport::Result::FileIncorrect:
    case orvan::UpdateReport::Result::FileOpenFailed:
    case orvan::UpdateReport::Result::ModelMismatch:
    case orvan::UpdateReport::Result::SignatureInvalid:
      Trap("\"" + report.message + "\" for a well-formed image of the device's model");
      break;
    case orvan::UpdateReport::Result::Interrupted:
      Trap("an interrupted run, though nothing asked the run to stop");
      break;
    case orvan::UpdateReport::Result::NotDetected:
    case orvan::UpdateReport::Result::PortInUse:
      Trap("a run that ended as only the wait before a run ends");
      break;
  }
  return 0;
}
