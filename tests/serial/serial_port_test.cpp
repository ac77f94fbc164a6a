// CSerialPort rules that need no serial device: the shape of Open, the empty port list,
// cancellation, and the words of a failed open.
#include <gtest/gtest.h>

#include "serial/link.h"
#include "serial/serial_port.h"
#include "support/serial_test_helpers.h"

namespace orvan {
namespace {

// A system without serial ports; opening any name fails as missing.
class NoPortsSystem : public SerialSystem {
 public:
  // Counts the attempt before failing, so a test can tell an open that was refused from one that
  // was not tried.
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
  test::SleepCountingClock clock;
  CSerialPort port(system, clock);
  // An empty list gets its own result, distinct from LinkNoPort, and is noticed before the pause
  // that otherwise precedes a search.
  EXPECT_EQ(port.FindDevicePort(wire::kBeacon, wire::kSearchBaud, 1), LinkNoPortsListed);
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_EQ(system.opens, 0);
}

TEST(SerialPortTest, ACancelEndsWaitsOpensAndSearchesAtOnce) {
  NoPortsSystem system;
  test::SleepCountingClock clock;
  CSerialPort port(system, clock);
  // Gives the search a port to try. With ListPorts empty it would end with LinkNoPortsListed, as
  // in the test above, and the cancel would not be what stopped it.
  port.SetExplicitPorts({"/dev/ttyUSB0"});
  // Stays in force over all four calls below until ClearCancel; none of them uses it up.
  port.RequestCancel();
  std::uint8_t byte = 0;
  EXPECT_FALSE(port.ReadByteWithin(5000, byte));
  EXPECT_FALSE(port.ReadWithin(5000, &byte, 1));
  // LinkNoPort is also what a failed open returns, so the result alone proves little. The zero in
  // system.opens further down shows that the system was not even asked.
  EXPECT_EQ(port.Open("/dev/ttyUSB0", 4800), LinkNoPort);
  EXPECT_EQ(port.FindDevicePort(wire::kBeacon, wire::kSearchBaud, 1), LinkNoPort);
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_EQ(system.opens, 0);

  port.ClearCancel();
  // Same result as under the cancel, but reached by another way: one pause, one open of the
  // explicit port, and the system's NotFound kept as the last error.
  EXPECT_EQ(port.FindDevicePort(wire::kBeacon, wire::kSearchBaud, 1), LinkNoPort);
  EXPECT_EQ(clock.sleeps, 1) << "the pause before the search";
  EXPECT_EQ(system.opens, 1);
  EXPECT_EQ(port.LastOpenError().kind, PortError::Kind::NotFound);
}

// A system whose ports record what CSerialPort asks of them.
class RecordingSystem : public SerialSystem {
 public:
  // Writes into the log of the system that made it, by reference, so the system must outlive its
  // handles. The tests declare the system before the port for that reason.
  class Handle : public SerialHandle {
   public:
    explicit Handle(std::vector<std::string>& log) : log_(log) {}
    bool Configure(const LineSettings& s) override {
      // Reads like the usual short form, "configure 4800 8N1"; a parity other than None shows as
      // "?" and would fail the comparison.
      log_.push_back("configure " + std::to_string(s.baudRate) + " " + std::to_string(s.dataBits) +
                     (s.parity == LineSettings::Parity::None ? "N" : "?") +
                     std::to_string(s.stopBits));
      return true;
    }
    bool SetTimeouts(const CommTimeouts& t) override {
      // The order is interval, read per byte, read constant, write per byte, write constant:
      // "50/10/50/10/50" allows 10 ms per byte plus 50 ms for a read or a write.
      log_.push_back(
          "timeouts " + std::to_string(t.readInterval) + "/" +
          std::to_string(t.readTotalMultiplier) + "/" + std::to_string(t.readTotalConstant) + "/" +
          std::to_string(t.writeTotalMultiplier) + "/" + std::to_string(t.writeTotalConstant));
      return true;
    }
    bool SetQueueSizes(std::uint32_t rx, std::uint32_t tx) override {
      log_.push_back("queues " + std::to_string(rx) + "/" + std::to_string(tx));
      return true;
    }
    void Purge(unsigned flags) override { log_.push_back("purge " + std::to_string(flags)); }
    std::size_t Read(std::uint8_t*, std::size_t) override { return 0; }
    std::size_t Write(const std::uint8_t*, std::size_t count) override { return count; }
    // Logged on an explicit Close alone. A handle destroyed without one leaves no entry, so the
    // expected logs also check that Close was called.
    void Close() override { log_.push_back("close"); }

   private:
    std::vector<std::string>& log_;
  };

  std::unique_ptr<SerialHandle> Open(const std::string& name, PortError* error) override {
    // Logged before the refusal is decided, so failed opens appear in the log as well.
    log.push_back("open " + name);
    // Compares the value before the decrement: with 1 left, the first open passes and the second
    // finds 0 and is refused as busy. That is how a row makes just the reopen fail.
    if (opensLeft-- <= 0) {
      error->kind = PortError::Kind::Busy;
      return nullptr;
    }
    return std::make_unique<Handle>(log);
  }
  std::vector<std::string> ListPorts() override { return {}; }

  std::vector<std::string> log;
  int opensLeft = 1000;
};

TEST(SerialPortTest, OpenConfiguresClosesReopensAndKeepsWhatWasWritten) {
  RecordingSystem system;
  CSerialPort port(system);
  ASSERT_EQ(port.Open("COM3", 4800), LinkOk);
  port.PurgeAll();
  port.Close();
  // Leaves out kPurgeTxClear, because clearing output on opening would drop bytes an earlier
  // handle wrote that are still on their way. PurgeAll adds the flag.
  const unsigned openPurge = kPurgeRxAbort | kPurgeRxClear | kPurgeTxAbort;
  const unsigned fullPurge = openPurge | kPurgeTxClear;
  EXPECT_EQ(system.log, (std::vector<std::string>{
                            "open COM3", "configure 4800 8N1", "close", "open COM3",
                            "timeouts 50/10/50/10/50", "queues 4096/4096",
                            // Output written before the reopen (the beacon answer) must survive.
                            "purge " + std::to_string(openPurge),
                            "purge " + std::to_string(fullPurge), "close"}));
}

TEST(SerialPortTest, OpenFailures) {
  // Baud rate 0 outranks a failed open: both such rows give LinkBadBaudRate, so only IsOpen tells
  // whether the port is held. Their logs stop after one open, since without a rate there is
  // nothing to configure and no reopen.
  const struct {
    const char* name;
    std::uint32_t baud;
    int opensAllowed;
    LinkResult result;
    bool open;
    std::vector<std::string> log;
  } cases[] = {
      {.name = "baud rate 0: open and unconfigured",
       .baud = 0,
       .opensAllowed = 1,
       .result = LinkBadBaudRate,
       .open = true,
       .log = {"open COM3"}},
      {.name = "baud rate 0, port missing",
       .baud = 0,
       .opensAllowed = 0,
       .result = LinkBadBaudRate,
       .open = false,
       .log = {"open COM3"}},
      {.name = "port missing",
       .baud = 4800,
       .opensAllowed = 0,
       .result = LinkNoPort,
       .open = false,
       .log = {"open COM3"}},
      {.name = "second open refused",
       .baud = 4800,
       .opensAllowed = 1,
       .result = LinkNoPort,
       .open = false,
       .log = {"open COM3", "configure 4800 8N1", "close", "open COM3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSystem system;
    system.opensLeft = c.opensAllowed;
    CSerialPort port(system);
    EXPECT_EQ(port.Open("COM3", c.baud), c.result);
    EXPECT_EQ(port.IsOpen(), c.open);
    EXPECT_EQ(system.log, c.log);
    // Busy even for the rows named "port missing", as this system refuses with no other kind. A
    // bad baud rate on a port that did open is not an open error, so None stays.
    EXPECT_EQ(port.LastOpenError().kind, c.open ? PortError::Kind::None : PortError::Kind::Busy);
  }
}

TEST(PortErrorTest, EachKindSaysWhatToDo) {
  const struct {
    PortError::Kind kind;
    const char* words;
  } cases[] = {
    {.kind = PortError::Kind::NotFound, .words = "was not found"},
    {.kind = PortError::Kind::Busy, .words = "in use by another program"},
#if defined(__linux__)
    {.kind = PortError::Kind::PermissionDenied,
     .words = "Permission denied opening /dev/ttyUSB0: add your user to the 'dialout' group"},
#endif
    {.kind = PortError::Kind::DeviceGone, .words = "reconnect the USB cable"},
    {.kind = PortError::Kind::Other,
     .words = "Cannot open serial port /dev/ttyUSB0 (Input/output trouble)"},
  };
  for (const auto& c : cases) {
    // All kinds get the same number and detail, but just the row for Other expects the detail in
    // its text.
    PortError error{.kind = c.kind, .osError = 5, .detail = "Input/output trouble"};
    const std::string text = error.Describe("/dev/ttyUSB0");
    EXPECT_NE(text.find(c.words), std::string::npos) << text;
    EXPECT_NE(text.find("/dev/ttyUSB0"), std::string::npos) << text;
  }
  // An error left at its defaults yields an empty text, without even the port name that the kinds
  // above must mention.
  EXPECT_EQ(PortError{}.Describe("/dev/ttyUSB0"), "");
}

}  // namespace
}  // namespace orvan
