#include "app/update_runner.h"

#include "image/image_format.h"

namespace orvan {

UpdateRunner::UpdateRunner(ToolState& state, EngineEvents& events, RunQuestions& questions)
    : state_(state), events_(events), questions_(questions) {}

UpdateRunner::UpdateRunner(ToolState& state, View& view)
    : state_(state),
      ownEvents_(std::make_unique<ViewEvents>(view)),
      events_(*ownEvents_),
      questions_(*ownEvents_) {}

UpdateRunner::~UpdateRunner() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return !running_; });
  if (thread_.joinable()) {
    thread_.join();
  }
}

bool UpdateRunner::OnStartFwUpdate() {
  std::lock_guard lock(mutex_);
  // Only one run at a time: the buttons come back before the previous thread has lowered
  // updateRunning, so a click in that moment is ignored.
  if (running_ || state_.updateRunning.load() != 0) {
    return false;
  }
  if (thread_.joinable()) {
    thread_.join();  // the previous thread has done its last act; this returns at once
  }

  events_.OnRunStarting();
  // Raised here, at the click, and again by the run's thread as its first act: a detection cycle
  // whose version query is under way sees from now on that the buttons are the run's.
  state_.updateRunning.store(1);
  // A device whose Sub (or, on the Aulo model, GPS) version was not read gets its Main
  // section whatever the versions say.
  if (MainSentWhateverItsVersion(state_.deviceSubVersion.Get(), state_.deviceGpsVersion.Get(),
                                 state_.deviceModel.load())) {
    state_.deviceMainVersion.Set(kVersionNotRead);
  }

  running_ = true;
  lastReport_.reset();
  thread_ = std::thread([this] { ThreadMain(); });
  return true;
}

void UpdateRunner::ThreadMain() {
  UpdateReport report;
  UpdateThreadProc(state_, events_, questions_, report);
  std::lock_guard lock(mutex_);
  lastReport_ = std::move(report);
  running_ = false;
  finished_.notify_all();
}

std::optional<UpdateReport> UpdateRunner::Wait() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return !running_; });
  return lastReport_;
}

bool UpdateRunner::Busy() const {
  std::lock_guard lock(mutex_);
  return running_ || state_.updateRunning.load() != 0;
}

}  // namespace orvan
