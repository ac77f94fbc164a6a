// Version words that the simulator does not send: a minimal device on a pseudo-terminal that
// answers each version command with a raw 16-bit word, top bits included.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "app/view_events.h"
#include "device/version_query.h"
#include "pseudo_terminal.h"
#include "serial/link.h"
#include "simulated_device.h"

namespace orvan::test {
namespace {

// Beacon until answered, then one value conversation ("SYN", command, value, "END"), then the
// beacon again. Anything unexpected or a pause of 500 ms sends it back to the beacon.
class RawWordDevice {
 public:
  explicit RawWordDevice(std::map<std::string, std::uint16_t> words) : words_(std::move(words)) {}
  ~RawWordDevice() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  bool Start(std::string* error) {
    if (!pty_.Create(error)) {
      return false;
    }
    // Return only once the device runs, so the first search finds it beaconing.
    std::promise<void> running;
    std::future<void> started = running.get_future();
    thread_ = std::thread([this, &running] {
      running.set_value();
      Run();
    });
    started.wait();
    return true;
  }
  const std::string& Path() const { return pty_.path(); }

 private:
  bool ReadBytes(std::uint8_t* bytes, std::size_t count) {
    for (std::size_t got = 0; got < count;) {
      pollfd fd{pty_.master(), POLLIN, 0};
      if (stop_ || poll(&fd, 1, 500) <= 0) {
        return false;
      }
      const ssize_t n = read(pty_.master(), bytes + got, count - got);
      if (n <= 0) {
        return false;
      }
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Expect(const std::string& word) {
    std::array<std::uint8_t, 3> bytes{};
    return ReadBytes(bytes.data(), word.size()) &&
           std::string(bytes.begin(), bytes.begin() + word.size()) == word;
  }
  void Send(const std::string& bytes) {
    [[maybe_unused]] const ssize_t n = write(pty_.master(), bytes.data(), bytes.size());
  }
  // No beacon goes out once the first answer byte has arrived: a late beacon would meet the
  // tool's reopened port in place of the "SYN" echo.
  void Beacon() {
    int answers = 0;
    while (!stop_ && answers < wire::kBeaconAnswerCount) {
      pollfd fd{pty_.master(), POLLIN, 0};
      if (answers == 0 && poll(&fd, 1, 0) == 0) {
        Send(std::string(1, static_cast<char>(wire::kBeacon)));
      }
      std::uint8_t byte = 0;
      if (poll(&fd, 1, answers == 0 ? 5 : 200) > 0 && read(pty_.master(), &byte, 1) == 1) {
        answers = byte == wire::kBeaconAnswer ? answers + 1 : 0;
      } else if (answers > 0) {
        answers = 0;  // the answer stopped short
      }
    }
  }
  void Conversation() {
    std::array<std::uint8_t, 3> command{};
    if (!Expect("SYN")) {
      return;
    }
    Send("SYN");
    if (!ReadBytes(command.data(), 3)) {
      return;
    }
    const auto word = words_.find(std::string(command.begin(), command.end()));
    if (word == words_.end()) {
      return;
    }
    Send("DAT");
    const std::uint8_t value[2] = {static_cast<std::uint8_t>(word->second & 0xFF),
                                   static_cast<std::uint8_t>(word->second >> 8)};
    std::uint8_t echo[2] = {};
    if (!Expect("\x06")) {
      return;
    }
    Send(std::string(value, value + 2));
    if (!ReadBytes(echo, 2)) {
      return;
    }
    Send("\x06");
    if (Expect("END")) {
      Send("\x06");
    }
  }
  void Run() {
    while (!stop_) {
      Beacon();
      Conversation();
    }
  }

  std::map<std::string, std::uint16_t> words_;
  sim::Pty pty_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct WordCase {
  const char* name;
  std::uint16_t main, sub, gps;
  std::vector<std::string> labels;
  std::uint8_t deviceModel;
};

class RawWordTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(RawWordTest, OnlyTheMainWordNamesTheModel) {
  const WordCase& c = GetParam();
  RawWordDevice device({{"KNV", c.main}, {"KDV", c.sub}, {"VWG", c.gps}});
  std::string error;
  ASSERT_TRUE(device.Start(&error)) << error;
  ToolState state;
  state.port.SetExplicitPorts({device.Path()});
  RecordingView view;
  ViewEvents events(view);
  EXPECT_EQ(QueryDeviceVersions(state.port, state, events), VersionQueryResult::MainRead);
  EXPECT_EQ(view.Described(), Joined({c.labels, QueryEnd(true)}));
  EXPECT_EQ(state.deviceModel.load(), c.deviceModel);
}

INSTANTIATE_TEST_SUITE_P(Words, RawWordTest,
                         ::testing::Values(
                             // Bytes 0x7B, 0x0C: version 123 with model code 3.
                             WordCase{.name = "AuloMainUnknownTopBits",
                                      .main = 0x0C7B,
                                      .sub = (63 << 10) | 1023,
                                      .gps = (5 << 10) | 1,
                                      .labels = {"text 1006 1.23", "text 1012 Aulo",
                                                 "text 1011 10.23", "text 1007 0.01"},
                                      .deviceModel = 3},
                             WordCase{.name = "UnknownMainAuloTopBits",
                                      .main = (5 << 10) | 100,
                                      .sub = (3 << 10) | 200,
                                      .gps = (3 << 10) | 300,
                                      .labels = {"text 1006 1.00", "text 1012 ??", "text 1011 2.00",
                                                 "text 1007 3.00"},
                                      .deviceModel = 0}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace orvan::test
