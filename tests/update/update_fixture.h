// Shared set-up of the update tests: an image written to a temporary folder, the device
// simulator on a pseudo-terminal, a tool state whose port list is the simulator's port, and a
// recording view. The tests drive the run through UpdateRunner as the dialog does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/tool_state.h"
#include "app/update_runner.h"
#include "device_simulator.h"
#include "image/image_builder.h"
#include "serial/byte_trace.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"

namespace orvan::test {

// Records the bytes the tool sends, in order (one entry per write), and a transcript of the
// line (opens, closes, both directions) and of the device's log to show when a test fails.
class SentBytes : public ByteTrace {
 public:
  void OnBytes(Direction direction, const std::uint8_t* bytes, std::size_t count,
               std::uint32_t tick) override;
  void OnOpen(const char* name, std::uint32_t baud, LinkResult result, std::uint32_t tick) override;
  void OnClose(std::uint32_t tick) override;
  void Note(const std::string& line);  // a line of the device's log

  std::vector<std::vector<std::uint8_t>> Writes() const;
  std::vector<std::string> Transcript() const;

 private:
  void Add(std::string line);

  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> writes_;
  std::vector<std::string> transcript_;
};

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the image and makes it the chosen file (path, model, version texts).
  void UseImage(const ImageSpec& spec);
  void UseImageBytes(std::vector<std::uint8_t> bytes);
  // Starts the simulator (device versions as given, expecting the current image).
  void StartDevice(sim::SimConfig config);
  // The device texts as a version query would have left them.
  void SetDeviceTexts(const std::string& main, const std::string& sub, const std::string& gps,
                      std::uint8_t model = 3);
  // Runs one update as the Start click does and waits for its report.
  UpdateReport RunUpdate(bool overwrite);

  // Called on the device's thread with each line of its log, before the device goes on: a
  // test acts at an exact point of a conversation. Set before StartDevice.
  std::function<void(const std::string&)> onDeviceLog_;

  std::vector<std::uint8_t> image_;
  TempDir dir_;
  std::string imagePath_;
  std::unique_ptr<sim::DeviceSimulator> device_;
  std::unique_ptr<ToolState> state_;
  RecordingView view_;
  SentBytes sent_;
};

// Commands the device received, in order.
std::vector<std::string> Commands(const sim::DeviceSimulator& device);
// The upload of one command word, or nullptr. Points into uploads: keep the vector alive.
const sim::ReceivedUpload* FindUpload(const std::vector<sim::ReceivedUpload>& uploads,
                                      const std::string& command);
// Progress positions set after the status line showed `phase` and before the next status.
std::vector<std::int32_t> PositionsDuring(const RecordingView& view, const std::string& phase);

}  // namespace orvan::test
