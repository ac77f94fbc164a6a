// Many devices at once: the ports are watched until a deadline, and every port gets a worker
// of its own as soon as it is there, on a thread of its own: a DeviceUpdate pinned to that
// port (every search of its detection, its version queries and its phases tries that port
// alone) that waits for its device until the watch ends and then updates it. A device that
// fails does not disturb the others; each port is taken once, so a device is never updated
// twice in one call. A port that another program holds is not taken: its worker reports it in
// use and never writes to it.
//
// Threading: Run() on one thread; RequestStop() from any (an interrupt). Each worker's events
// come on its own thread: an observer that several workers share must lock for itself. What
// workers share is read only (the checked image) or the caller's observers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/stop_request.h"
#include "worker/device_update.h"

namespace orvan {

// One port's worker.
class DeviceWorker {
 public:
  DeviceWorker(std::string port, const CheckedImage& image, bool overwrite,
               DeviceObserver& observer);
  ~DeviceWorker();  // Join()
  DeviceWorker(const DeviceWorker&) = delete;
  DeviceWorker& operator=(const DeviceWorker&) = delete;

  void Start(std::chrono::steady_clock::time_point watchEnd);
  void Join();
  void RequestStop() { device_.RequestStop(); }
  const DeviceRecord& Record() const { return record_; }  // after Join()

 private:
  const std::string port_;
  DeviceUpdate device_;
  DeviceObserver& observer_;
  std::thread thread_;
  DeviceRecord record_;
};

class FleetUpdate {
 public:
  // The observer of the device on `port`, asked on Run()'s thread; it must outlive the
  // FleetUpdate (the port trace it gives is the port's to its last close).
  using ObserverFor = std::function<DeviceObserver&(const std::string& port)>;

  // ports: the ports to watch (empty: the system's list, read anew on every look).
  FleetUpdate(const CheckedImage& image, std::vector<std::string> ports, bool overwrite,
              SerialSystem& system = DefaultSerialSystem());

  // Watches until `watchEnd` (or until every named port is taken, or a stop), then waits for
  // every worker to end. The records of all workers, in the order their ports came.
  std::vector<DeviceRecord> Run(std::chrono::steady_clock::time_point watchEnd,
                                const ObserverFor& observerFor);
  // The watch ends, every worker stops (its wait at once, its run between blocks).
  void RequestStop();

 private:
  const CheckedImage& image_;
  std::vector<std::string> ports_;
  bool overwrite_;
  SerialSystem& system_;
  StopRequest stop_;
  std::mutex workersMutex_;  // the workers as a stop sees them
  std::vector<std::unique_ptr<DeviceWorker>> workers_;
};

}  // namespace orvan
