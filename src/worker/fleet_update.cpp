#include "worker/fleet_update.h"

#include <algorithm>

#include "device/detection_loop.h"
#include "worker/port_watch.h"

namespace orvan {

DeviceWorker::DeviceWorker(std::string port, const CheckedImage& image, bool overwrite,
                           DeviceObserver& observer)
    : port_(std::move(port)), device_(image, {port_}, overwrite), observer_(observer) {}

DeviceWorker::~DeviceWorker() {
  Join();
}

void DeviceWorker::Start(std::chrono::steady_clock::time_point watchEnd) {
  thread_ = std::thread([this, watchEnd] { record_ = device_.Update(observer_, watchEnd); });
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

}  // namespace orvan
