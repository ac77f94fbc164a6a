// The device's sound version ("RVV"), asked before the sound phase unless "FW Overwrite" is
// checked: the sound data go only when it differs from the file's.
#pragma once

#include <string>

#include "serial/serial_port.h"

namespace orvan {

// The device's sound version as decimal text (its first value byte), "000" when it did not
// answer the exchange and "00" when it answered "RVV" with a wrong word. Leaves the port open
// only after the last ACK.
std::string QuerySoundVersion(CSerialPort& port);

}  // namespace orvan
