// One device's update, as a front-end without a dialog runs it: the wait for the device
// (detection cycles, as the dialog's), the engine's run (RunUpdate) of the checked image with
// its closing version query, and a record of it all. The device's port is kept from other programs
// from the search that finds the device to the end of the run, across the closes and reopens
// between its conversations.
//
// Threading: a DeviceUpdate is used by one thread at a time, which runs the wait and the run
// (and gets their events); RequestStop() may come from any thread. DeviceUpdates share
// nothing but the checked image, read only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "device/device_info.h"
#include "protocol/engine_events.h"
#include "protocol/stop_request.h"
#include "serial/byte_trace.h"
#include "serial/serial_port.h"
#include "update/update_report.h"
#include "worker/checked_image.h"
#include "worker/device_wait.h"

namespace orvan {

// Everything a device update came to, whichever step ended it.
struct DeviceRecord {
  std::string port;       // where the device answered, else the one port it was pinned to, if so
  DeviceWaitResult wait;  // the wait for the device
  std::optional<DeviceInfo> before;  // the device was detected: as the wait's query read it
  std::optional<UpdateReport> run;   // the run's report; nothing when no run started
  std::optional<DeviceInfo> after;   // a completed run's closing version query
  double seconds = 0;                // from the Start of the run to its end

  // How it ended: the run's result, else why no run began (PortInUse, Interrupted,
  // NotDetected; Failed when the Start found a run still under way).
  RunResult Result() const;
  bool Detected() const { return before.has_value(); }
};

// The events of one device's update, and its two moments beyond the engine's.
class DeviceObserver : public EngineEvents {
 public:
  virtual void OnDeviceFound(const DeviceInfo& /*device*/) {}    // detected; the run begins
  virtual void OnDeviceEnded(const DeviceRecord& /*record*/) {}  // the port has been let go
  // A wait that outwaits other programs: every port searched is in use by one of them now
  // (those ports), or is free again (none).
  virtual void OnPortsInUse(const std::vector<std::string>& /*ports*/) {}
  // The trace the device's port reports its bytes to from the start of the update (nothing:
  // the port keeps the trace it has). It stays the port's trace to the port's last close, when
  // the DeviceUpdate is destroyed: it must outlive it.
  virtual ByteTrace* PortTrace() { return nullptr; }
};

class DeviceUpdate {
 public:
  // ports: where the searches look (empty: the system's list); overwrite: "FW Overwrite".
  DeviceUpdate(const CheckedImage& image, std::vector<std::string> ports, bool overwrite);

  // From any thread: the wait ends, a run stops at its next safe point; the port's cancel
  // ends a wait on the line at once. For good: this DeviceUpdate serves no later update.
  void RequestStop() {
    stop_.Request();
    port_.RequestCancel();
  }

  // Waits for the device until `deadline` and, when it is detected, updates it; the record
  // goes to observer.OnDeviceEnded after the port has been let go, and is returned.
  // outwaitOthers: a port in use by another program is waited for (OnPortsInUse) instead of
  // ending the wait.
  DeviceRecord Update(DeviceObserver& observer, std::chrono::steady_clock::time_point deadline,
                      bool outwaitOthers = false);

 private:
  const CheckedImage& image_;
  CSerialPort port_;
  StopRequest stop_;
  DeviceVersions device_;  // as the wait's version query reads it
  const std::vector<std::string> ports_;
  const bool overwrite_;
};

}  // namespace orvan
