#include "serial/port_wait.h"

#include <algorithm>

#include "serial/clock.h"

namespace orvan {

LinkResult FindDevicePortWaiting(CSerialPort& port, std::uint8_t beacon, std::uint32_t baudRate,
                                 int tries) {
  LinkResult found = port.FindDevicePort(beacon, baudRate, tries);
  const std::uint32_t waitMs =
      port.HoldsPort() ? std::max(port.InUseWait(), kVisitorWaitMs) : port.InUseWait();
  if (found == LinkOk || waitMs == 0 || !port.LastSearch().OnlyPortsInUse()) {
    return found;
  }
  if (const CSerialPort::InUseWaitNotice& notice = port.InUseWaitNoticeFn()) {
    for (const PortRefusal& refusal : port.LastSearch().refused) {
      if (refusal.error.kind == PortError::Kind::Busy) {
        notice(refusal);
      }
    }
  }
  Clock& clock = port.clock();
  const std::uint32_t start = clock.TickCount();
  // Only a search that listed ports and was not cancelled returns LinkNoPort after its pause,
  // so every round sleeps first; any other result ends the wait.
  while (found == LinkNoPort && !port.Cancelled() && !DeadlinePassed(clock, start, waitMs)) {
    found = port.FindDevicePort(beacon, baudRate, tries);
  }
  return found;
}

}  // namespace orvan
