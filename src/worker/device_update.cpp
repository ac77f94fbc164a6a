#include "worker/device_update.h"

#include <filesystem>
#include <utility>

#include "update/update_runner.h"

namespace orvan {

namespace {

std::string VersionOrNotRead(const GuardedText& text) {
  std::string value = text.Get();
  return value.empty() ? std::string(kVersionNotRead) : value;
}

}  // namespace

DeviceInfo DeviceInfo::Of(const ToolState& state) {
  DeviceInfo device;
  device.port = state.port.LastPort();
  const int code = state.deviceMainModelCode.load();
  if (code >= 0) {
    device.modelCode = static_cast<std::uint8_t>(code);
  }
  device.main = VersionOrNotRead(state.deviceMainVersion);
  device.sub = VersionOrNotRead(state.deviceSubVersion);
  device.gps = VersionOrNotRead(state.deviceGpsVersion);
  return device;
}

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
    : ports_(std::move(ports)), overwrite_(overwrite) {
  // What the "Open" choice stores when it accepts a file.
  state_.filePath = image.path;
  state_.fileName = std::filesystem::path(image.path).filename().string();
  StoreCheckedValues(image.check, state_);
  state_.imageBytes = image.bytes;
  state_.port.SetExplicitPorts(ports_);
}

DeviceRecord DeviceUpdate::Update(DeviceObserver& observer,
                                  std::chrono::steady_clock::time_point deadline,
                                  bool outwaitOthers) {
  DeviceRecord record;
  if (ByteTrace* trace = observer.PortTrace()) {
    state_.port.SetTrace(trace);
  }
  {
    // From the search that finds the device to the end of the run: the port is closed and
    // reopened between the wait's version query and the run's phases.
    PortHold hold(state_.port);
    PortsInUseChanged whileInUse;
    if (outwaitOthers) {
      whileInUse = [&observer](const std::vector<std::string>& ports) {
        observer.OnPortsInUse(ports);
      };
    }
    record.wait = WaitForDevice(state_, observer, deadline, whileInUse);
    record.port = record.wait.port.value_or(ports_.size() == 1 ? ports_.front() : "");
    if (record.wait.detected) {
      record.before = DeviceInfo::Of(state_);
      observer.OnDeviceFound(*record.before);
      const auto start = std::chrono::steady_clock::now();
      {
        UpdateRunner runner(state_, observer, *this);
        runner.OnStartFwUpdate();
        record.run = runner.Wait();
      }
      record.seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (record.run && record.run->result == RunResult::Completed) {
        record.after = DeviceInfo::Of(state_);
      }
    }
  }
  observer.OnDeviceEnded(record);
  return record;
}

}  // namespace orvan
