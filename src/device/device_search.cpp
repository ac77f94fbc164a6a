/*
 * Runs one detection cycle on a port: the beacon search, then the version query if the search gave
 * LinkOk. Any other result ends the cycle early, with mainRead still false.
 */
#include "device/device_search.h"

#include "device/version_query.h"
#include "serial/protocol.h"

namespace orvan {

namespace {
constexpr int kSearchTries = 1;
}  // namespace

LinkResult SearchDevice(CSerialPort& port) {
  return port.FindDevicePort(wire::kBeacon, wire::kSearchBaud, kSearchTries);
}

Detection DetectDevice(CSerialPort& port, DeviceVersions& device, EngineEvents& events) {
  PortHold hold(port);
  Detection detection;
  detection.found = SearchDevice(port);
  if (detection.found != LinkOk) {
    events.OnDeviceAbsent();
    device.ForgetVersions();
    return detection;
  }
  events.OnVersionQueryStarting();
  // A cancelled query also counts as Main not read.
  detection.mainRead = QueryDeviceVersions(port, device, events) == VersionQueryResult::MainRead;
  return detection;
}

}  // namespace orvan
