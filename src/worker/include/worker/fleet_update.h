// Many devices at once: the ports are watched until a deadline, and every port gets a worker
// of its own as soon as it is there, on a thread of its own: a DeviceUpdate pinned to that
// port (every search of its detection, its version queries and its phases tries that port
// alone) that waits for its device until the watch ends and then updates it. A device that
// fails does not disturb the others; each port is taken once, so a device is never updated
// twice in one call. A port that another program holds is not taken: its worker reports it in
// use and never writes to it.
//
// A station (RunStation) watches until it is stopped and takes each port once per plug
// (worker/port_watch.h): a device plugged in later gets a run, a device that failed gets another
// when it comes back. Its workers wait for their device until the stop, outwait other programs
// that hold their port for a while, and are joined as their runs end, so a station that runs
// for hours keeps only its running workers.
//
// Threading: Run() or RunStation() on one thread; RequestStop() from any (an interrupt). Each
// worker's events come on its own thread: an observer that several workers share must lock for
// itself. What workers share is read only (the checked image) or the caller's observers.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/stop_request.h"
#include "worker/device_update.h"
#include "worker/port_watch.h"

namespace orvan {

// One port's worker.
class DeviceWorker {
 public:
  DeviceWorker(std::string port, const CheckedImage& image, bool overwrite,
               DeviceObserver& observer);
  ~DeviceWorker();  // Join()
  DeviceWorker(const DeviceWorker&) = delete;
  DeviceWorker& operator=(const DeviceWorker&) = delete;

  // outwaitOthers: a port in use by another program is waited for (see DeviceUpdate).
  void Start(std::chrono::steady_clock::time_point watchEnd, bool outwaitOthers = false);
  void Join();
  bool Ended() const { return ended_; }  // the run has ended: Join() returns at once
  const std::string& Port() const { return port_; }
  void RequestStop() { device_.RequestStop(); }
  const DeviceRecord& Record() const { return record_; }  // after Join()

 private:
  const std::string port_;
  DeviceUpdate device_;
  DeviceObserver& observer_;
  std::thread thread_;
  DeviceRecord record_;
  std::atomic<bool> ended_{false};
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
  // What a station tells, on RunStation()'s thread.
  struct StationEvents {
    ObserverFor observerFor;  // asked for each run: each run has an observer of its own
    // A run has ended and its worker is gone (after the observer's OnDeviceEnded): the
    // observer of that run is used no more.
    std::function<void(const std::string& port, const DeviceRecord& record)> runEnded;
    // A port whose run had ended went away: the next device there gets a run of its own.
    std::function<void(const std::string& port)> portGone;
  };
  // Watches until RequestStop() (remote ports looked at with `remoteLook`), then waits for the
  // runs under way to end; every run ends with runEnded.
  void RunStation(const StationEvents& events, PortWatch::RemoteLook remoteLook = LookAtRemotePort);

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
