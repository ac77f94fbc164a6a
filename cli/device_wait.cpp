/*
 * Finds the device by running detection cycles on the calling thread until its versions are read
 * or the deadline passes. The cycles leave what they learn in the ToolState, from which the result
 * takes the port and model code. When the wait fails, one more pass over the listed ports gathers
 * the refusals for lack of rights.
 */
#include "device_wait.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "device/detection_loop.h"
#include "serial/protocol.h"

namespace orvan::cli {

namespace {

// After a wait without the device: which listed ports refused us for lack of rights. The
// search skips such ports silently, so without this the user would only read "not detected".
std::optional<std::string> FindPermissionProblem(ToolState& state) {
  // Held for the whole pass, since every step here changes or reads the one shared port object,
  // LastOpenError() included.
  std::lock_guard portLock(state.portMutex);
  std::string words;
  const std::vector<std::string> names = state.port.PortNames();
  for (const std::string& name : names) {
    if (state.port.Open(name, wire::kSearchBaud) == LinkOk) {
      continue;
    }
    const PortError& error = state.port.LastOpenError();
    if (error.kind == PortError::Kind::PermissionDenied) {
      if (!words.empty()) {
        words += "\n";
      }
      words += error.Describe(name);
    }
  }
  // A port that opened in the loop is not closed there, so the last one is released here.
  state.port.Close();
  if (words.empty()) {
    return std::nullopt;
  }
  return words;
}

}  // namespace

std::chrono::steady_clock::time_point WaitDeadline(double seconds) {
  using Clock = std::chrono::steady_clock;
  // Zero, negative and NaN seconds all fail the comparison and give a deadline of now.
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(seconds > 0 ? seconds : 0));
}

DeviceWaitResult WaitForDevice(ToolState& state, View& view, double waitSeconds) {
  return WaitForDevice(state, view, WaitDeadline(waitSeconds));
}

DeviceWaitResult WaitForDevice(ToolState& state, View& view,
                               std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  DetectionLoop loop(state, view);  // never started: its cycles run on this thread
  DeviceWaitResult result;
  for (;;) {
    // The cycle comes before the deadline check, so even a wait of 0 seconds tries once.
    const int found = loop.RunCycle();
    if (found == LinkOk && state.deviceNeedsQuery.load() == 0) {
      result.detected = true;
      break;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      break;
    }
    // The pause is cut to the time left, so a last cycle still runs at about the deadline.
    std::this_thread::sleep_for(
        std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(kDetectionPauseMs)));
  }
  if (result.detected) {
    result.port = state.port.LastPort();
    const int code = state.deviceMainModelCode.load();
    if (code >= 0) {
      result.modelCode = static_cast<std::uint8_t>(code);
    }
  } else {
    result.permissionProblem = FindPermissionProblem(state);
  }
  return result;
}

}  // namespace orvan::cli
