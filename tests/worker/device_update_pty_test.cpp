// The device workers against the simulator: one device's update from the wait to its record,
// with the events a front-end sees in their order, and many devices at once, each on its own
// port and worker.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_simulator.h"
#include "image/image_builder.h"
#include "support/temp_dir.h"
#include "worker/device_update.h"
#include "worker/fleet_update.h"

namespace orvan {
namespace {

// Has to differ from the simulator's 100, so that the version read after a run can be told from
// the one read before it.
constexpr std::uint16_t kImageVersion = 105;  // the simulator starts at 100

// What an observer saw, one word per event (the progress positions left out).
class EventLog : public DeviceObserver {
 public:
  void OnDeviceAbsent() override { Add("absent"); }
  void OnVersionQueryStarting() override { Add("query"); }
  void OnVersionQueryEnded(VersionQueryResult result) override {
    // Any result other than MainRead becomes the same word, so a test that expects "read" fails on
    // each of them.
    Add(result == VersionQueryResult::MainRead ? "read" : "not read");
  }
  void OnRunStarting() override { Add("start"); }
  void OnPhaseStarted(RunPhase phase) override { Add(std::string(PartName(PartOf(phase)))); }
  void OnPhasesOver() override { Add("over"); }
  void OnRunResult(RunResult result, std::string_view message,
                   const std::optional<RunFailure>& /*failure*/) override {
    Add(result == RunResult::Completed ? "completed: " + std::string(message) : "other result");
  }
  void OnRunFinished() override { Add("finished"); }
  void OnDeviceFound(const DeviceInfo& device) override { Add("found " + device.main); }
  void OnDeviceEnded(const DeviceRecord& /*record*/) override { Add("ended"); }

  // Returns a copy made under the lock, so a caller can go through the words while a worker still
  // adds to the log.
  std::vector<std::string> Words() const {
    std::lock_guard lock(mutex_);
    return words_;
  }

 private:
  // The callbacks above all write through here, because a fleet reports from its workers while the
  // test's thread may read. The lock is not recursive, so Add must not call Words().
  void Add(std::string word) {
    std::lock_guard lock(mutex_);
    words_.push_back(std::move(word));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> words_;
};

class DeviceWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageSpec spec;
    for (auto* section : {&spec.main, &spec.sub, &spec.gps}) {
      SectionSpec s;
      s.data = MakePatternData(1500, kImageVersion);
      s.version = kImageVersion;
      *section = s;
    }
    spec.sound = MakeSoundData(3072, kImageVersion);
    const std::vector<std::uint8_t> bytes = BuildImage(spec);
    imagePath_ = (dir_.path() / "image.bin").string();
    // The stream is a temporary, closed at the end of this statement. That puts the whole image on
    // disk before ReadAndCheckImage opens it; a named stream could still hold bytes in its buffer.
    std::ofstream(imagePath_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    image_ = ReadAndCheckImage(imagePath_);
    // A fatal failure in SetUp keeps the test body from running, so no test starts an update with
    // an unusable image.
    ASSERT_TRUE(image_.Usable());
  }

  std::unique_ptr<sim::DeviceSimulator> StartDevice() {
    sim::SimConfig config;
    // The simulator gets the same file the workers' image_ was read from, which is what lets an
    // upload's matchesImage be checked later.
    config.expectedImagePath = imagePath_;
    auto device = std::make_unique<sim::DeviceSimulator>(config);
    std::string error;
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and does not compile
    // in a function that returns one.
    EXPECT_TRUE(device->Start(&error)) << error;
    return device;
  }

  // A deadline counted from now. The cast to the clock's own duration is needed because a time
  // point counted in double does not convert to steady_clock's by itself. Soon(0) is a deadline
  // that has already come.
  static auto Soon(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
  }

  test::TempDir dir_;
  std::string imagePath_;
  CheckedImage image_;
};

TEST_F(DeviceWorkerTest, OneDeviceFromTheWaitToItsRecord) {
  auto device = StartDevice();
  DeviceUpdate update(image_, {device->PortPath()}, false);
  EventLog log;
  const DeviceRecord record = update.Update(log, Soon(10));

  // The second "read" has no "query" before it: the version is read again once the run is over,
  // after the result is told and before "finished".
  EXPECT_EQ(log.Words(), (std::vector<std::string>{
                             "query", "read", "found 100", "start", "main", "sub", "gps", "sound",
                             "over", "completed: Update completed!", "read", "finished", "ended"}));
  EXPECT_EQ(record.Result(), RunResult::Completed);
  EXPECT_EQ(record.port, device->PortPath());
  // Fatal, because the lines below dereference all three optionals.
  ASSERT_TRUE(record.before && record.after && record.run);
  EXPECT_EQ(record.before->main, "100");
  EXPECT_EQ(record.after->main, std::to_string(kImageVersion));
  EXPECT_EQ(record.after->modelCode, std::optional<std::uint8_t>(3));
  EXPECT_EQ(PartNames(record.run->sentWhole),
            (std::vector<std::string>{"main", "sub", "gps", "sound"}));
  // The device's own view of the run: the record says what was sent, this says what arrived.
  for (const sim::ReceivedUpload& upload : device->Uploads()) {
    EXPECT_TRUE(upload.matchesImage) << upload.command;
  }
}

TEST_F(DeviceWorkerTest, NoDeviceNoRunAndNothingFound) {
  DeviceUpdate update(image_, {(dir_.path() / "no-such-port").string()}, false);
  EventLog log;
  // Even with a deadline that has already come, one detection cycle is made and told as "absent",
  // and the observer still gets its closing "ended".
  const DeviceRecord record = update.Update(log, Soon(0));
  EXPECT_EQ(record.Result(), RunResult::NotDetected);
  EXPECT_FALSE(record.Detected());
  EXPECT_FALSE(record.run.has_value());
  EXPECT_EQ(log.Words(), (std::vector<std::string>{"absent", "ended"}));
}

TEST_F(DeviceWorkerTest, ManyDevicesEachOnItsOwnPortAndWorker) {
  auto first = StartDevice();
  auto second = StartDevice();
  const std::string missing = (dir_.path() / "no-such-port").string();
  // A map keeps its elements in place when others are added, so the reference a worker holds to
  // its log stays valid while the log of the next port is made. EventLog holds a mutex and cannot
  // be moved, which operator[] does not ask for.
  std::map<std::string, EventLog> logs;  // made on the watching thread only
  FleetUpdate fleet(image_, {first->PortPath(), second->PortPath(), missing}, true);
  const std::vector<DeviceRecord> records =
      fleet.Run(Soon(2), [&](const std::string& port) -> DeviceObserver& { return logs[port]; });

  // The missing port never appeared: it got no worker.
  ASSERT_EQ(records.size(), 2u);
  // The records are expected in the order the ports were given, not in the order the devices
  // happen to finish.
  EXPECT_EQ(records[0].port, first->PortPath());
  EXPECT_EQ(records[1].port, second->PortPath());
  for (const DeviceRecord& record : records) {
    EXPECT_EQ(record.Result(), RunResult::Completed) << record.port;
    EXPECT_EQ(logs[record.port].Words().back(), "ended");
  }
  // Asked with count(), because logs[missing] would itself insert the entry.
  EXPECT_EQ(logs.count(missing), 0u);
  for (const auto* device : {first.get(), second.get()}) {
    // One upload for each of main, sub, gps and sound.
    EXPECT_EQ(device->Uploads().size(), 4u);
  }
}

// Stops the fleet at the first detection cycle that finds no device.
class StopWhenAbsent : public EventLog {
 public:
  // Keeps a reference, so the fleet must be declared before this log and outlive it.
  explicit StopWhenAbsent(FleetUpdate& fleet) : fleet_(fleet) {}
  void OnDeviceAbsent() override {
    // The word is added first, and Add has let go of its lock before the stop is requested from
    // inside the callback.
    EventLog::OnDeviceAbsent();
    fleet_.RequestStop();
  }

 private:
  FleetUpdate& fleet_;
};

TEST_F(DeviceWorkerTest, AStopEndsTheWatchAndAWorkersWaitAtOnce) {
  const std::string notSerial = (dir_.path() / "not-a-serial-port").string();
  // The file has to exist: a port that never appears gets no worker and no record, and then there
  // would be no worker's wait to stop.
  std::ofstream(notSerial).put('x');  // there, but no device will ever answer on it
  FleetUpdate fleet(image_, {notSerial}, false);
  StopWhenAbsent log(fleet);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<DeviceRecord> records =
      fleet.Run(Soon(60), [&](const std::string&) -> DeviceObserver& { return log; });
  // The deadline is 60 seconds away, so a return in under 30 can only come from the stop.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_EQ(records.size(), 1u);
  // Interrupted and not NotDetected: the stop ended the wait, not the deadline. The single
  // "absent" below shows that no further detection cycle followed the stop.
  EXPECT_EQ(records[0].Result(), RunResult::Interrupted);
  EXPECT_EQ(records[0].port, notSerial);
  EXPECT_EQ(log.Words(), (std::vector<std::string>{"absent", "ended"}));
}

}  // namespace
}  // namespace orvan
