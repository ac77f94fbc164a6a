/*
 * Carries bytes between the tool's port calls and a simulated device session through two queues,
 * toDevice_ and toTool_, whose entries are stamped with the fake clock's milliseconds. The session
 * runs in Run() on the fiber and reaches the queues through Stream, whose waits go through
 * WaitForTurn(), which records what may end the wait and yields. Written() and Configured() check
 * that record and resume the fiber when the tool's action satisfies it; otherwise the clock does
 * so through Wake(). Two flags outlast a turn: stop_ ends Run(), and gone_ keeps it idle until
 * then.
 */
#include "memory_device.h"

#include <algorithm>

#include "device_protocol.h"

namespace orvan::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The fake clock's milliseconds as the device's time, and a time of the device as the first
// millisecond at or after it.
sim::SimTime ToSimTime(std::uint64_t ms) {
  return sim::SimTime{} + milliseconds(ms);
}
std::uint64_t ToMs(sim::SimTime time) {
  const auto ns = std::chrono::duration_cast<nanoseconds>(time - sim::SimTime{}).count();
  // Rounds up: 1 ns and 1,000,000 ns both give 1, while 1,000,001 ns gives 2. Rounded down, a
  // wake-up could fall before its deadline, and the device would ask for that same millisecond
  // again and again without time moving on.
  return ns <= 0 ? 0 : static_cast<std::uint64_t>((ns + 999'999) / 1'000'000);
}

}  // namespace

// The device's end of the in-memory line. Every wait hands the turn back to the tool; the
// owner's stop interrupts it.
class MemoryDevice::Stream : public sim::DeviceStream {
 public:
  explicit Stream(MemoryDevice& device) : device_(device) {}

  sim::SimTime Now() const override { return ToSimTime(device_.clock_.Now()); }
  unsigned ToolBaud() const override { return device_.toolBaud_; }

  // Bytes taken before a time-out, an interruption or the tool's search stay in `out`. Queued
  // bytes are taken before the search and the deadline are checked, so input that is already there
  // still counts at the deadline.
  sim::LineEvent Read(std::size_t n, sim::SimDuration idle, std::vector<sim::LineByte>& out,
                      bool watchToolSearching) override {
    out.clear();
    sim::SimTime deadline = Now() + idle;
    while (out.size() < n) {
      if (device_.stop_) {
        return sim::LineEvent::Interrupted;
      }
      if (!device_.toDevice_.empty()) {
        // The wait for the next byte runs from this one's arrival.
        deadline = ToSimTime(device_.toDevice_.front().at) + idle;
        out.push_back(PopByte());
        continue;
      }
      if (watchToolSearching && ToolBaud() == sim::kSearchBaud) {
        return sim::LineEvent::ToolSearching;
      }
      if (Now() >= deadline) {
        return sim::LineEvent::Timeout;
      }
      // The queue is empty here, so this asks for just the missing bytes: with n = 8 and 3 taken,
      // the tool's writes resume the device once 5 are queued. If fewer have come by the deadline,
      // the loop takes them and extends the deadline from their arrival.
      device_.WaitForTurn(ToMs(deadline), n - out.size());
    }
    return sim::LineEvent::Data;
  }

  sim::LineEvent WaitForByte(sim::SimTime deadline) override {
    for (;;) {
      if (device_.stop_) {
        return sim::LineEvent::Interrupted;
      }
      if (!device_.toDevice_.empty()) {
        return sim::LineEvent::Data;
      }
      if (Now() >= deadline) {
        return sim::LineEvent::Timeout;
      }
      device_.WaitForTurn(ToMs(deadline), 1);
    }
  }

  bool InputPending() override { return !device_.toDevice_.empty(); }

  sim::LineByte PopByte() override {
    const sim::LineByte byte = device_.toDevice_.front().byte;
    device_.toDevice_.pop_front();
    return byte;
  }

  bool Write(const std::vector<std::uint8_t>& bytes) override {
    if (device_.gone_) {
      return false;
    }
    // Reported before the bytes are queued, so the unread count covers earlier bytes alone.
    if (device_.observer_ != nullptr && !bytes.empty()) {
      device_.observer_->DeviceWrote(bytes.size(), device_.toTool_.size());
    }
    for (const std::uint8_t byte : bytes) {
      device_.Send(byte);
    }
    return true;
  }

  // The queue to the tool has no size limit, so there is room whenever the device is still plugged
  // in.
  bool WriteIfRoom(std::uint8_t byte) override { return Write({byte}); }

  sim::LineEvent Pause(sim::SimTime until) override {
    for (;;) {
      if (device_.stop_) {
        return sim::LineEvent::Interrupted;
      }
      if (Now() >= until) {
        return sim::LineEvent::Timeout;
      }
      // Wanting no input keeps the tool's writes and baud changes from ending the pause early;
      // what is written meanwhile stays queued.
      device_.WaitForTurn(ToMs(until), 0);
    }
  }

  sim::LineEvent DrainUntilQuiet(sim::SimDuration quiet, sim::SimDuration limit) override {
    const sim::SimTime end = Now() + limit;
    sim::SimTime quietUntil = Now() + quiet;
    for (;;) {
      if (device_.stop_) {
        return sim::LineEvent::Interrupted;
      }
      // A tool that has gone back to its search must find the beacon at once.
      if (ToolBaud() == sim::kSearchBaud) {
        device_.toDevice_.clear();
        return sim::LineEvent::ToolSearching;
      }
      if (!device_.toDevice_.empty()) {
        device_.toDevice_.pop_front();
        // Each dropped byte restarts the quiet period, but `end` stays fixed, so a tool that keeps
        // writing cannot hold the device here past `limit`, apart from emptying what is queued.
        quietUntil = Now() + quiet;
        continue;
      }
      if (Now() >= quietUntil || Now() >= end) {
        return sim::LineEvent::Timeout;
      }
      device_.WaitForTurn(ToMs(std::min(quietUntil, end)), 1);
    }
  }

 private:
  MemoryDevice& device_;
};

MemoryDevice::MemoryDevice(FakeClock& clock, const sim::SimConfig& config,
                           std::optional<sim::ExpectedImage> expected, sim::AnswerScript* script,
                           Observer* observer)
    : clock_(clock), observer_(observer), stream_(std::make_unique<Stream>(*this)) {
  shared_.Configure(config);
  shared_.script = script;
  // An image passed in by the caller takes precedence over the configured path.
  if (!expected && !config.expectedImagePath.empty()) {
    expected = sim::ExpectedImage::Load(config.expectedImagePath, nullptr);
  }
  shared_.expected = std::move(expected);
  clock_.AddSleeper(*this);
  // The first turn runs the session at once, so the shared state must be filled in and the sleeper
  // registered before it.
  fiber_ = std::make_unique<DeviceFiber>([this] { Run(); });
  GiveTurn();  // the device starts and waits for the tool
}

MemoryDevice::~MemoryDevice() {
  stop_ = true;
  GiveTurn();  // the device sees the stop and its Run() returns
  clock_.RemoveSleeper(*this);
}

void MemoryDevice::GiveTurn() {
  fiber_->Resume();  // nothing when the device is running already, or has ended
}

void MemoryDevice::WaitForTurn(std::optional<std::uint64_t> wakeAt, std::size_t inputWanted) {
  // Set before the yield because the tool's side and the clock read both while the device is
  // suspended. They are cleared afterwards so that they describe a wait in progress and no stale
  // wake-up stays due.
  wakeAt_ = wakeAt;
  inputWanted_ = inputWanted;
  fiber_->Yield();
  wakeAt_.reset();
  inputWanted_ = 0;
}

void MemoryDevice::Run() {
  sim::DeviceSession session(*stream_, shared_);
  while (!stop_) {
    if (gone_) {
      WaitForTurn(std::nullopt, 0);  // unplugged: nothing more until the end
      continue;
    }
    switch (session.RunOnce()) {
      case sim::SessionEnd::Continue:
      case sim::SessionEnd::Interrupted:
        break;
      case sim::SessionEnd::Gone:
      case sim::SessionEnd::Unplug:
        gone_ = true;
        // Bytes under way in both directions are lost with the device, including those the tool
        // had not read yet.
        toTool_.clear();
        toDevice_.clear();
        break;
    }
  }
}

void MemoryDevice::Send(std::uint8_t byte) {
  // The number advances even when the byte is dropped, so a closed port shows up as a gap in the
  // serials the tool reads.
  const std::uint64_t serial = nextSerial_++;
  if (open_) {  // with the port closed nobody takes it
    toTool_.push_back({clock_.Now(), byte, serial});
  }
}

void MemoryDevice::DropArrived() {
  while (!toTool_.empty() && toTool_.front().at <= clock_.Now()) {
    toTool_.pop_front();
  }
}

void MemoryDevice::Configured(std::uint32_t baud) {
  // Stored before the turn is given, so the resumed device sees the new rate. Any wait for input
  // ends here, even with fewer bytes queued than it wanted.
  toolBaud_ = baud;
  if (observer_ != nullptr) {
    observer_->ToolActed();
  }
  if (inputWanted_ > 0) {  // it waits for the tool, who may have left the conversation
    GiveTurn();
  }
}

void MemoryDevice::Written(const std::uint8_t* bytes, std::size_t count) {
  if (observer_ != nullptr) {
    observer_->ToolActed();
    observer_->ToolWrote(bytes, count);
  }
  for (std::size_t i = 0; i < count; ++i) {
    // Each byte keeps the baud rate in force when it was written, so a later change does not
    // affect bytes still queued.
    toDevice_.push_back({{bytes[i], toolBaud_}, clock_.Now()});
  }
  // A short write leaves the device suspended: if it wants 5 and 3 are queued, it resumes on 2
  // more bytes, a baud change or its wake-up time.
  if (inputWanted_ > 0 && toDevice_.size() >= inputWanted_) {
    GiveTurn();
  }
}

void MemoryDevice::Purged(unsigned flags) {
  if (observer_ != nullptr) {
    observer_->ToolActed();
  }
  if ((flags & kPurgeRxClear) != 0) {
    DropArrived();
  }
}

void MemoryDevice::Closed() {
  if (observer_ != nullptr) {
    observer_->ToolActed();
    observer_->ToolClosed();
  }
  // From here until the port is opened again, Send() discards what the device writes.
  DropArrived();  // closing drops what has arrived and was not read
  open_ = false;
}

std::optional<std::uint64_t> MemoryDevice::NextArrival() {
  if (toTool_.empty()) {
    return std::nullopt;
  }
  return toTool_.front().at;
}

std::uint8_t MemoryDevice::TakeByte() {
  // The queue must not be empty: callers check NextArrival() first. The entry is copied because
  // the pop destroys it.
  const ToolByte byte = toTool_.front();
  toTool_.pop_front();
  if (observer_ != nullptr) {
    observer_->ToolRead(byte.value, byte.serial);
  }
  return byte.value;
}

std::vector<sim::ReceivedUpload> MemoryDevice::Uploads() const {
  // The copy is made under the lock, so the caller gets a snapshot that later uploads do not
  // change.
  std::lock_guard lock(shared_.mutex);
  return shared_.uploads;
}

sim::SimStats MemoryDevice::Stats() const {
  std::lock_guard lock(shared_.mutex);
  return shared_.stats;
}

void MemoryDevice::SetVersions(std::uint16_t main, std::uint16_t sub, std::uint16_t gps) {
  std::lock_guard lock(shared_.mutex);
  shared_.mainVersion = main;
  shared_.subVersion = sub;
  shared_.gpsVersion = gps;
}

void MemoryDevice::SetModelCode(std::uint8_t modelCode) {
  std::lock_guard lock(shared_.mutex);
  shared_.modelCode = modelCode;
}

void MemoryDevice::SetFaults(std::vector<sim::Fault> faults) {
  std::lock_guard lock(shared_.mutex);
  shared_.faults.Reset(std::move(faults));
}

}  // namespace orvan::test
