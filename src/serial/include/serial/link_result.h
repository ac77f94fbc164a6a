// LinkResult: the result of a port operation of CSerialPort.
#pragma once

namespace orvan {

// What a port operation did. Callers test for LinkOk only; the others tell a failure apart for
// tests and traces. The values are the tool's own (0 and 2 are not used).
enum class LinkResult : int {
  LinkOk = 1,
  LinkNoData = 3,
  LinkWriteFailed = 4,
  LinkNoPort = 5,
  LinkNoPortsListed = 6,
  LinkBadBaudRate = 7,
};
using enum LinkResult;

}  // namespace orvan
