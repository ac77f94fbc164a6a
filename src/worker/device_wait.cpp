#include "worker/device_wait.h"

#include <chrono>

#include "device/device_search.h"
#include "serial/remote_serial.h"
#include "serial/serial_port.h"

namespace orvan {

namespace {

// After a wait without the device: which ports the last search could not open for lack of
// rights, or because they are no serial port, and why a remote port could not be reached. The
// search skips such ports silently, so without this the user would only read "not detected".
std::optional<std::string> FindPortProblem(const SearchRecord& search) {
  std::string words;
  for (const PortRefusal& refusal : search.refused) {
    if (refusal.error.kind == PortError::Kind::PermissionDenied ||
        refusal.error.kind == PortError::Kind::NotSerialPort ||
        (IsRemotePortName(refusal.name) && refusal.error.kind != PortError::Kind::Busy)) {
      if (!words.empty()) {
        words += "\n";
      }
      words += refusal.error.Describe(refusal.name);
    }
  }
  if (words.empty()) {
    return std::nullopt;
  }
  return words;
}

}  // namespace

std::chrono::steady_clock::time_point WaitDeadline(double seconds) {
  using SteadyClock = std::chrono::steady_clock;
  return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                  std::chrono::duration<double>(seconds > 0 ? seconds : 0));
}

DeviceWaitResult WaitForDevice(CSerialPort& port, DeviceVersions& device, EngineEvents& events,
                               const StopRequest& stop,
                               std::chrono::steady_clock::time_point deadline,
                               const PortsInUseChanged& whileInUse) {
  using SteadyClock = std::chrono::steady_clock;
  DeviceWaitResult result;
  for (;;) {
    const Detection cycle = DetectDevice(port, device, events);
    const LinkResult found = cycle.found;
    // Another program holds the port: it may be talking to the device right now. Waiting for
    // it to let go would only end in a second conversation right after (or between) its own,
    // unless the caller outwaits it (told once per change, not once per cycle).
    const bool inUse = found != LinkOk && port.LastSearch().OnlyPortsInUse();
    std::vector<std::string> portsInUse =
        inUse ? port.LastSearch().PortsInUse() : std::vector<std::string>{};
    if (whileInUse && portsInUse != result.portsInUse) {
      result.portsInUse = std::move(portsInUse);
      whileInUse(result.portsInUse);
    }
    if (found == LinkOk && cycle.mainRead) {
      result.detected = true;
      break;
    }
    if (stop.Requested()) {
      result.interrupted = true;
      break;
    }
    if (!whileInUse && inUse) {
      result.portsInUse = std::move(portsInUse);
      break;
    }
    const auto now = SteadyClock::now();
    if (now >= deadline) {
      break;
    }
    // The pause ends early when a stop is requested.
    stop.WaitFor(std::min<SteadyClock::duration>(deadline - now,
                                                 std::chrono::milliseconds(kDetectionPauseMs)));
  }
  if (result.detected) {
    result.port = port.LastPort();
    const int code = device.deviceMainModelCode.load();
    if (code >= 0) {
      result.modelCode = static_cast<std::uint8_t>(code);
    }
  } else if (result.portsInUse.empty() && !result.interrupted) {
    result.portProblem = FindPortProblem(port.LastSearch());
  }
  return result;
}

}  // namespace orvan
