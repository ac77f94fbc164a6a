// Not a test of its own: the fixture of the update tests. Named *_pty_test.cpp so that it is
// left out with them where there are no pseudo-terminals.
#include "update_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "app/controls.h"
#include "image/image_format.h"
#include "protocol/version_text.h"
#include "serial/clock.h"
#include "serial/link.h"

namespace orvan::test {

namespace {
// Backs the update tests with a simulated device on a pseudo-terminal and records what passes over
// the port. The port's trace calls and the device's log lines meet in one transcript behind a
// mutex, because they can come from different threads while the test reads it. A test usually
// chooses an image first, then starts the device, which expects that image unless its config names
// another, then sets the version texts and runs the update. Teardown prints the device's records
// and the end of the transcript when the test has failed.
std::string Stamp(std::uint32_t tick) {
  std::string stamp(1, '[');
  // Keeps the last five digits without padding: tick 1234567 gives "[34567] " and 100005 gives
  // "[5] ".
  stamp += std::to_string(tick % 100000);
  stamp += "] ";
  return stamp;
}
}  // namespace

// Takes no lock itself; the callers already hold mutex_.
void SentBytes::Add(std::string line) {
  constexpr std::size_t kKept = 4000;
  if (transcript_.size() == kKept) {
    // At 4000 lines the oldest 2000 go at once, so the costly shift of the vector's front happens
    // once in 2000 additions.
    transcript_.erase(transcript_.begin(), transcript_.begin() + kKept / 2);
  }
  transcript_.push_back(std::move(line));
}

void SentBytes::OnBytes(Direction direction, const std::uint8_t* bytes, std::size_t count,
                        std::uint32_t tick) {
  std::lock_guard lock(mutex_);
  std::string line = Stamp(tick) + (direction == Direction::Sent ? "tool > " : "tool < ");
  // Two hex digits, a space and the terminating null fill the four chars exactly.
  char hex[4];
  for (std::size_t i = 0; i < count && i < 8; ++i) {
    std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
    line += hex;
  }
  // Ten bytes show as the first eight in hex, then "... (10 bytes)".
  if (count > 8) {
    line += "... (" + std::to_string(count) + " bytes)";
  }
  Add(std::move(line));
  if (direction == Direction::Sent) {
    // Sent bytes are kept whole, one entry per call, and are not trimmed with the transcript.
    writes_.emplace_back(bytes, bytes + count);
  }
}

void SentBytes::OnOpen(const char* name, std::uint32_t baud, LinkResult result,
                       std::uint32_t tick) {
  std::lock_guard lock(mutex_);
  Add(Stamp(tick) + "open " + name + " " + std::to_string(baud) + " -> " +
      std::to_string(static_cast<int>(result)));
}

void SentBytes::OnClose(std::uint32_t tick) {
  std::lock_guard lock(mutex_);
  Add(Stamp(tick) + "close");
}

void SentBytes::Note(const std::string& line) {
  std::lock_guard lock(mutex_);
  Add(Stamp(SystemClock().TickCount()) + "device: " + line);
}

std::vector<std::string> SentBytes::Transcript() const {
  std::lock_guard lock(mutex_);
  return transcript_;
}

std::vector<std::vector<std::uint8_t>> SentBytes::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void UpdateTest::SetUp() {
  state_ = std::make_unique<ToolState>();
  // The port gets the address of sent_, so a test that replaces state_ has to set the trace again.
  state_->port.SetTrace(&sent_);
}

void UpdateTest::TearDown() {
  if (device_ && HasFailure()) {
    // What the device saw helps to tell a tool fault from a simulator one.
    const sim::SimStats stats = device_->Stats();
    std::string commands;
    for (const std::string& command : stats.commands) {
      commands += command + " ";
    }
    ADD_FAILURE() << "device: " << stats.conversations << " conversations, commands " << commands
                  << ", " << stats.protocolErrors << " protocol errors";
    for (const std::string& error : stats.errors) {
      ADD_FAILURE() << "device: " << error;
    }
    const auto transcript = sent_.Transcript();
    std::string tail;
    // The size is compared before subtracting because it is unsigned: 75 lines start at index 15,
    // 40 lines at 0.
    for (std::size_t i = transcript.size() > 60 ? transcript.size() - 60 : 0; i < transcript.size();
         ++i) {
      tail += transcript[i] + "\n";
    }
    ADD_FAILURE() << "the line, last lines:\n" << tail;
  }
  if (device_) {
    device_->Stop();
  }
}

// Leaves the model and version texts in state_ alone, so bytes altered after UseImage still run
// with that image's texts.
void UpdateTest::UseImageBytes(std::vector<std::uint8_t> bytes) {
  image_ = std::move(bytes);
  imagePath_ = dir_.File("image.bin");
  // The temporary stream closes at the end of the statement, so the bytes are flushed before the
  // file is used.
  std::ofstream(imagePath_, std::ios::binary)
      .write(reinterpret_cast<const char*>(image_.data()),
             static_cast<std::streamsize>(image_.size()));
  state_->filePath = imagePath_;
  state_->fileName = "image.bin";
}

void UpdateTest::UseImage(const ImageSpec& spec) {
  UseImageBytes(BuildImage(spec));
  state_->fileModel = spec.modelCode;
  const auto text = [](const std::optional<SectionSpec>& section) {
    return section ? DecimalText(section->version) : std::string();
  };
  state_->fileMainVersion = text(spec.main);
  state_->fileSubVersion = text(spec.sub);
  state_->fileGpsVersion = text(spec.gps);
  if (spec.sound) {
    const auto& sound = *spec.sound;
    // The sound version is the little-endian pair that starts 12 bytes before the end of the sound
    // data.
    state_->fileSoundVersion = DecimalText(ReadU16LE(sound.data() + sound.size() - 12));
  }
}

void UpdateTest::StartDevice(sim::SimConfig config) {
  if (config.expectedImagePath.empty()) {
    config.expectedImagePath = imagePath_;
  }
  config.log = [this](const std::string& line) {
    sent_.Note(line);
    // Called after Note has released the mutex, so the hook may itself read the transcript.
    if (onDeviceLog_) {
      onDeviceLog_(line);
    }
  };
  device_ = std::make_unique<sim::DeviceSimulator>(std::move(config));
  std::string error;
  ASSERT_TRUE(device_->Start(&error)) << error;
  state_->port.SetExplicitPorts({device_->PortPath()});
  // Wait until the device sends its beacon: on a busy machine its thread may take a while to
  // get going, longer than the three listening windows of a port search. The beacon is only
  // listened to here, not answered, so the device's records stay as they were.
  CSerialPort listener;
  ASSERT_EQ(listener.Open(device_->PortPath(), wire::kSearchBaud), LinkOk);
  std::uint8_t byte = 0;
  const bool beacon = listener.ReadByteWithin(5000, byte) && byte == wire::kBeacon;
  // Closed before the assertion, so the listener gives up the port whether or not the beacon came.
  listener.Close();
  ASSERT_TRUE(beacon) << "the simulator sends no beacon";
}

void UpdateTest::SetDeviceTexts(const std::string& main, const std::string& sub,
                                const std::string& gps, std::uint8_t model) {
  state_->deviceMainVersion.Set(main);
  state_->deviceSubVersion.Set(sub);
  state_->deviceGpsVersion.Set(gps);
  state_->deviceModel.store(model);
}

UpdateReport UpdateTest::RunUpdate(bool overwrite) {
  view_.SetOverwriteChecked(overwrite);
  // The checkbox is set before the runner starts, so the run finds the wanted choice from its
  // beginning.
  UpdateRunner runner(*state_, view_);
  EXPECT_TRUE(runner.OnStartFwUpdate());
  const std::optional<UpdateReport> report = runner.Wait();
  EXPECT_TRUE(report.has_value());
  EXPECT_EQ(state_->updateRunning.load(), 0);
  // A missing report has already failed the test above; the default one lets the caller's checks
  // go on.
  return report.value_or(UpdateReport{});
}

std::vector<std::string> Commands(const sim::DeviceSimulator& device) {
  return device.Stats().commands;
}

// Gives the first match or null. The pointer refers into the caller's vector, which must outlive
// it.
const sim::ReceivedUpload* FindUpload(const std::vector<sim::ReceivedUpload>& uploads,
                                      const std::string& command) {
  const auto it = std::find_if(uploads.begin(), uploads.end(),
                               [&](const auto& upload) { return upload.command == command; });
  return it == uploads.end() ? nullptr : &*it;
}

std::vector<std::int32_t> PositionsDuring(const RecordingView& view, const std::string& phase) {
  std::vector<std::int32_t> positions;
  bool inside = false;
  for (const ViewCall& call : view.Calls()) {
    if (call.kind == ViewCall::Kind::SetText && call.control == ctl::kStatusLine) {
      // Each status text opens or closes the window: "UI", 2, 3, "RD", 10 gives {2, 3} for "UI". A
      // phase shown twice contributes both times.
      inside = call.text == phase;
    } else if (inside && call.kind == ViewCall::Kind::ProgressPos) {
      positions.push_back(call.low);
    }
  }
  return positions;
}

}  // namespace orvan::test
