/*
 * Takes one device through an update: wait for it, note its versions, run the update and record
 * the outcome. The wait and the run share port_ and stop_, and the DeviceRecord fills up step by
 * step, so which of its fields are set tells how far things got. Result reads the outcome from
 * them.
 */
#include "worker/device_update.h"

#include <utility>

#include "update/run_update.h"

namespace orvan {

// The order decides: a run's own result comes first, and a wait stopped while ports were in use
// counts as PortInUse, not Interrupted. Failed is left for a device that was detected but has no
// run.
RunResult DeviceRecord::Result() const {
  if (run) {
    return run->result;
  }
  if (!wait.portsInUse.empty()) {
    return RunResult::PortInUse;
  }
  if (wait.interrupted) {
    return RunResult::Interrupted;
  }
  return wait.detected ? RunResult::Failed : RunResult::NotDetected;
}

DeviceUpdate::DeviceUpdate(const CheckedImage& image, std::vector<std::string> ports,
                           bool overwrite)
    : image_(image),
      port_(DefaultSerialSystem(), SystemClock()),
      ports_(std::move(ports)),
      overwrite_(overwrite) {
  // The parameter has been moved from by now, so the member is passed.
  port_.SetExplicitPorts(ports_);
}

DeviceRecord DeviceUpdate::Update(DeviceObserver& observer,
                                  std::chrono::steady_clock::time_point deadline,
                                  bool outwaitOthers) {
  DeviceRecord record;
  if (ByteTrace* trace = observer.PortTrace()) {
    port_.SetTrace(trace);
  }
  {
    // From the search that finds the device to the end of the run: the port is closed and
    // reopened between the wait's version query and the run's phases.
    PortHold hold(port_);
    PortsInUseChanged whileInUse;
    // Left empty, WaitForDevice gives up as soon as it finds only ports in use; with a function it
    // keeps trying until the deadline and reports each change.
    if (outwaitOthers) {
      whileInUse = [&observer](const std::vector<std::string>& ports) {
        observer.OnPortsInUse(ports);
      };
    }
    record.wait = WaitForDevice(port_, device_, observer, stop_, deadline, whileInUse);
    // If no port was found, a single requested port is still named; with none or several the name
    // stays empty.
    record.port = record.wait.port.value_or(ports_.size() == 1 ? ports_.front() : "");
    if (record.wait.detected) {
      record.before = device_.Info(port_.LastPort());
      observer.OnDeviceFound(*record.before);
      const auto start = std::chrono::steady_clock::now();
      RunInputs inputs;
      inputs.imageBytes = image_.bytes;
      inputs.imagePath = image_.path;
      inputs.file = image_.check.Values();
      inputs.device = AsRunSeesIt(*record.before);
      inputs.overwrite = overwrite_;
      observer.OnRunStarting();
      record.run = RunUpdate(inputs, port_, observer, stop_);
      record.seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // For other results after stays unset, and ClosingVersionMismatches then returns nothing.
      if (record.run->result == RunResult::Completed) {
        record.after = record.run->after;
      }
    }
  }
  // Comes after the inner block, so hold is already gone when the observer hears of the end.
  observer.OnDeviceEnded(record);
  return record;
}

}  // namespace orvan
