/*
 * Picks the closing text of a failed run: busy ports are named only with a nonzero wait and a
 * non-empty list.
 */
#include "update/failed_run_text.h"

#include "protocol/texts.h"
#include "serial/port_holders.h"

namespace orvan {

std::string FailedRunText(std::uint32_t portInUseWaitMs,
                          const std::vector<std::string>& portsInUse) {
  if (portInUseWaitMs == 0 || portsInUse.empty()) {
    return std::string(text::kUpdateFailed);
  }
  return PortsInUseText(portsInUse);
}

}  // namespace orvan
