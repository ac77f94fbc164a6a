// CSerialPort rules that need no serial device: the empty port list, cancellation, and the
// words of a failed open.
#include <gtest/gtest.h>

#include "serial/link.h"
#include "serial/serial_port.h"
#include "support/serial_test_helpers.h"

namespace orvan {
namespace {

// A system without serial ports; opening any name fails as missing.
class NoPortsSystem : public SerialSystem {
 public:
  std::unique_ptr<SerialHandle> Open(const std::string&, PortError* error) override {
    ++opens;
    error->kind = PortError::Kind::NotFound;
    return nullptr;
  }
  std::vector<std::string> ListPorts() override { return {}; }
  int opens = 0;
};

TEST(SerialPortTest, NoListedPortEndsTheSearchAtOnce) {
  NoPortsSystem system;
  testing::SleepCountingClock clock;
  CSerialPort port(system, clock);
  EXPECT_EQ(port.FindDevicePort(wire::kBeacon, wire::kSearchBaud, 1), LinkNoPortsListed);
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_EQ(system.opens, 0);
}

TEST(SerialPortTest, ACancelEndsWaitsOpensAndSearchesAtOnce) {
  NoPortsSystem system;
  testing::SleepCountingClock clock;
  CSerialPort port(system, clock);
  port.SetExplicitPorts({"/dev/ttyUSB0"});
  port.RequestCancel();
  std::uint8_t byte = 0;
  EXPECT_FALSE(port.ReadByteWithin(5000, byte));
  EXPECT_FALSE(port.ReadWithin(5000, &byte, 1));
  EXPECT_EQ(port.Open("/dev/ttyUSB0", 4800), LinkNoPort);
  EXPECT_EQ(port.FindDevicePort(wire::kBeacon, wire::kSearchBaud, 1), LinkNoPort);
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_EQ(system.opens, 0);

  port.ClearCancel();
  EXPECT_EQ(port.FindDevicePort(wire::kBeacon, wire::kSearchBaud, 1), LinkNoPort);
  EXPECT_EQ(clock.sleeps, 1) << "the pause before the search";
  EXPECT_EQ(system.opens, 1);
  EXPECT_EQ(port.LastOpenError().kind, PortError::Kind::NotFound);
}

TEST(PortErrorTest, EachKindSaysWhatToDo) {
  const struct {
    PortError::Kind kind;
    const char* words;
  } cases[] = {
    {PortError::Kind::NotFound, "was not found"},
    {PortError::Kind::Busy, "in use by another program"},
#if defined(__linux__)
    {PortError::Kind::PermissionDenied,
     "Permission denied opening /dev/ttyUSB0: add your user to the 'dialout' group"},
#endif
    {PortError::Kind::DeviceGone, "reconnect the USB cable"},
    {PortError::Kind::Other, "Cannot open serial port /dev/ttyUSB0 (Input/output trouble)"},
  };
  for (const auto& c : cases) {
    PortError error{c.kind, 5, "Input/output trouble"};
    const std::string text = error.Describe("/dev/ttyUSB0");
    EXPECT_NE(text.find(c.words), std::string::npos) << text;
    EXPECT_NE(text.find("/dev/ttyUSB0"), std::string::npos) << text;
  }
  EXPECT_EQ(PortError{}.Describe("/dev/ttyUSB0"), "");
}

}  // namespace
}  // namespace orvan
