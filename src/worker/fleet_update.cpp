#include "worker/fleet_update.h"

#include <algorithm>

#include "device/device_search.h"

namespace orvan {

DeviceWorker::DeviceWorker(std::string port, const CheckedImage& image, bool overwrite,
                           DeviceObserver& observer)
    : port_(std::move(port)), device_(image, {port_}, overwrite), observer_(observer) {}

DeviceWorker::~DeviceWorker() {
  Join();
}

void DeviceWorker::Start(std::chrono::steady_clock::time_point watchEnd, bool outwaitOthers) {
  thread_ = std::thread([this, watchEnd, outwaitOthers] {
    record_ = device_.Update(observer_, watchEnd, outwaitOthers);
    ended_ = true;
  });
}

void DeviceWorker::Join() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

FleetUpdate::FleetUpdate(const CheckedImage& image, std::vector<std::string> ports, bool overwrite,
                         SerialSystem& system)
    : image_(image), ports_(std::move(ports)), overwrite_(overwrite), system_(system) {}

void FleetUpdate::RequestStop() {
  std::lock_guard lock(workersMutex_);
  stop_.Request();
  for (const auto& worker : workers_) {
    worker->RequestStop();
  }
}

std::vector<DeviceRecord> FleetUpdate::Run(std::chrono::steady_clock::time_point watchEnd,
                                           const ObserverFor& observerFor) {
  using SteadyClock = std::chrono::steady_clock;
  PortWatch watch(ports_, system_);
  for (;;) {
    {
      std::lock_guard lock(workersMutex_);
      if (stop_.Requested()) {
        break;
      }
      for (const std::string& port : watch.TakeNewPorts()) {
        workers_.push_back(
            std::make_unique<DeviceWorker>(port, image_, overwrite_, observerFor(port)));
        workers_.back()->Start(watchEnd);
      }
    }
    const auto now = SteadyClock::now();
    if (watch.AllTaken() || now >= watchEnd) {
      break;
    }
    // As the detection's cycle; the pause ends early when a stop is requested.
    stop_.WaitFor(std::min<SteadyClock::duration>(watchEnd - now,
                                                  std::chrono::milliseconds(kDetectionPauseMs)));
  }

  std::vector<DeviceRecord> records;
  for (const auto& worker : workers_) {
    worker->Join();
    records.push_back(worker->Record());
  }
  return records;
}

void FleetUpdate::RunStation(const StationEvents& events, PortWatch::RemoteLook remoteLook) {
  PortWatch watch(ports_, system_, std::move(remoteLook));
  // Until the stop: a station's workers wait for their device as long as it runs.
  const auto untilStopped = std::chrono::steady_clock::time_point::max();
  const auto endRun = [&](std::unique_ptr<DeviceWorker> worker) {
    worker->Join();
    const std::string port = worker->Port();
    const DeviceRecord record = worker->Record();
    worker.reset();  // the run's port is closed for good: its observer is free
    watch.Release(port);
    events.runEnded(port, record);
  };
  for (;;) {
    std::vector<std::unique_ptr<DeviceWorker>> ended;
    {
      std::lock_guard lock(workersMutex_);
      if (stop_.Requested()) {
        break;
      }
      for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->Ended()) {
          ended.push_back(std::move(*it));
          it = workers_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& worker : ended) {
      endRun(std::move(worker));
    }
    // Not under the lock: a remote port's look takes a moment, and a stop must not wait for it.
    const PortWatch::Changes changes = watch.Look();
    for (const std::string& port : changes.gone) {
      events.portGone(port);
    }
    {
      std::lock_guard lock(workersMutex_);
      if (stop_.Requested()) {
        break;  // the ports just taken have no run: they are taken again at the next start
      }
      for (const std::string& port : changes.taken) {
        workers_.push_back(
            std::make_unique<DeviceWorker>(port, image_, overwrite_, events.observerFor(port)));
        workers_.back()->Start(untilStopped, /*outwaitOthers=*/true);
      }
    }
    stop_.WaitFor(std::chrono::milliseconds(kDetectionPauseMs));
  }
  std::vector<std::unique_ptr<DeviceWorker>> remaining;
  {
    std::lock_guard lock(workersMutex_);
    remaining.swap(workers_);
  }
  for (auto& worker : remaining) {
    endRun(std::move(worker));
  }
}

}  // namespace orvan
