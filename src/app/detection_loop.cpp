#include "app/detection_loop.h"

#include <chrono>
#include <utility>

#include "app/view_events.h"
#include "device/device_search.h"
#include "device/version_query.h"

namespace orvan {

namespace {

// The events of a cycle's version query. A Start click that came while the query was under way
// (before its disabling of the buttons had reached the window, or in the moment between the
// search and the query) has begun a run, which waits for this cycle to let the port go: the
// query's end then neither gives the buttons back nor writes the device's status, which belong
// to the run from the click on.
class QueryEventsBeforeARun final : public EngineEvents {
 public:
  QueryEventsBeforeARun(const ToolState& state, EngineEvents& events)
      : state_(state), events_(events) {}
  void OnVersionRead(const VersionReading& reading) override { events_.OnVersionRead(reading); }
  void OnVersionQueryEnded(VersionQueryResult result) override {
    if (state_.updateRunning.load() == 0) {
      events_.OnVersionQueryEnded(result);
    }
  }

 private:
  const ToolState& state_;
  EngineEvents& events_;
};

}  // namespace

DetectionLoop::DetectionLoop(ToolState& state, EngineEvents& events)
    : state_(state), events_(events) {}

DetectionLoop::DetectionLoop(ToolState& state, View& view)
    : state_(state), ownEvents_(std::make_unique<ViewEvents>(view)), events_(*ownEvents_) {}

DetectionLoop::~DetectionLoop() {
  Stop();
}

void DetectionLoop::Start() {
  std::lock_guard lock(mutex_);
  if (started_) {
    return;
  }
  started_ = true;
  thread_ = std::thread([this] { ThreadMain(); });
}

void DetectionLoop::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_.Request();  // under the lock: BeginPortWork sees the stop or Stop sees the work
    // Only cut the port's waits short while this loop is the one using the port; an update
    // that holds it must not be disturbed.
    if (inPortWork_ && !cancelIssued_) {
      state_.port.RequestCancel();
      cancelIssued_ = true;
    }
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
  }
}

bool DetectionLoop::Running() const {
  std::lock_guard lock(mutex_);
  return started_ && !stop_.Requested();
}

void DetectionLoop::SetCycleObserver(std::function<void(std::optional<LinkResult>)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

bool DetectionLoop::StopRequested() const {
  return stop_.Requested();
}

bool DetectionLoop::BeginPortWork() {
  std::lock_guard lock(mutex_);
  if (stop_.Requested()) {
    return false;
  }
  inPortWork_ = true;
  return true;
}

void DetectionLoop::EndPortWork() {
  std::lock_guard lock(mutex_);
  inPortWork_ = false;
  if (cancelIssued_) {
    state_.port.ClearCancel();
    cancelIssued_ = false;
  }
}

std::optional<LinkResult> DetectionLoop::RunCycle() {
  if (state_.updateRunning.load()) {
    return std::nullopt;
  }
  std::unique_lock portLock(state_.portMutex);
  // An update may have raised its flag while this cycle waited for the port: it goes first.
  if (state_.updateRunning.load() || !BeginPortWork()) {
    return std::nullopt;
  }
  // From the search that finds the device to the end of its query, no other program gets the
  // port (it finds it in use); a port held by another program is a device not found here.
  PortHold hold(state_.port);
  const LinkResult found = SearchDevice(state_.port);
  if (StopRequested()) {
    hold.End();
    EndPortWork();
    return found;
  }

  if (found != LinkOk) {
    state_.deviceNeedsQuery.store(1);
    state_.versionsReadByUpdate.store(0);
    events_.OnDeviceAbsent();
    state_.ForgetVersions();
  } else if (state_.deviceNeedsQuery.load() == 0) {
    events_.OnDevicePresent();
  } else if (state_.versionsReadByUpdate.load() == 0) {
    state_.queryRunning.store(1);
    events_.OnVersionQueryStarting();
    QueryEventsBeforeARun queryEvents(state_, events_);
    const VersionQueryResult read = QueryDeviceVersions(state_.port, state_, queryEvents);
    if (read == VersionQueryResult::MainRead && !StopRequested()) {
      state_.deviceNeedsQuery.store(0);
    }
    state_.queryRunning.store(0);
  }
  // Found, but a successful update has read the versions already: nothing until it is missed.
  hold.End();
  EndPortWork();
  return found;
}

void DetectionLoop::ThreadMain() {
  for (;;) {
    const std::optional<LinkResult> found = RunCycle();
    std::function<void(std::optional<LinkResult>)> observer;
    {
      std::lock_guard lock(mutex_);
      if (stop_.Requested()) {
        return;
      }
      observer = observer_;
    }
    if (observer) {
      observer(found);
    }
    // The pause ends at once when a stop is requested.
    if (stop_.WaitFor(std::chrono::milliseconds(kDetectionPauseMs))) {
      return;
    }
  }
}

}  // namespace orvan
