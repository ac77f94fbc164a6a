// CSerialPort over real pseudo-terminals: the tool opens the slave by its path, the test
// plays the device on the master.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "pseudo_terminal.h"
#include "serial/serial_port.h"
#include "support/serial_test_helpers.h"
#include "support/temp_dir.h"

namespace orvan {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// Gives each test a new pseudo-terminal and a port that is not open yet. The test writes and reads
// on the master as the device would, while CSerialPort knows just the path of the slave.
class SerialPortPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so no test works with a terminal
    // that could not be created.
    ASSERT_TRUE(pty_.Create(&error)) << error;
  }

  void DeviceSends(std::initializer_list<std::uint8_t> bytes) {
    const std::vector<std::uint8_t> data(bytes);
    // ASSERT returns from this helper, not from the test that called it: a failed write is
    // recorded, and the test then goes on without the bytes.
    ASSERT_EQ(::write(pty_.master(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }

  // Whether the terminal is marked for exclusive use (seen through the device's own slave).
  bool TerminalExclusive() const {
    int exclusive = 0;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. If the ioctl
    // fails, `exclusive` stays 0 and the result is false.
    EXPECT_EQ(ioctl(pty_.slaveKeeper(), TIOCGEXCL, &exclusive), 0);
    return exclusive != 0;
  }

  // Declared before port_, hence destroyed after it: the port lets go of the slave while the
  // terminal still exists.
  sim::Pty pty_;
  CSerialPort port_;
};

TEST_F(SerialPortPtyTest, OpenConfiguresTheLineAndTheSettingsOutliveTheReopen) {
  ASSERT_EQ(port_.Open(pty_.path(), 4800), LinkOk);
  EXPECT_EQ(pty_.SlaveBaudRate(), 4800u);
  EXPECT_TRUE(TerminalExclusive());
  // No Close in between: Open on an open port releases it first. Otherwise the port's own
  // exclusive hold would stand in the way of this second open.
  ASSERT_EQ(port_.Open(pty_.path(), 115200), LinkOk);
  EXPECT_EQ(pty_.SlaveBaudRate(), 115200u);
  port_.Close();
  // The flag would otherwise outlive our close while the device holds the slave.
  EXPECT_FALSE(TerminalExclusive());
  EXPECT_FALSE(port_.IsOpen());
  port_.Close();  // closing a closed port does nothing
  EXPECT_FALSE(port_.IsOpen());
}

TEST_F(SerialPortPtyTest, BaudRateZeroLeavesThePortOpenAndUnconfigured) {
  const unsigned before = pty_.SlaveBaudRate();
  // The error code does not mean the port is closed. The caller holds it until Close, and the
  // second CSerialPort below is refused until then.
  EXPECT_EQ(port_.Open(pty_.path(), 0), LinkBadBaudRate);
  EXPECT_TRUE(port_.IsOpen());
  EXPECT_EQ(pty_.SlaveBaudRate(), before);
  CSerialPort other;
  EXPECT_EQ(other.Open(pty_.path(), 4800), LinkNoPort) << "the port is still ours";
  port_.Close();
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(other.Open(pty_.path(), 4800), LinkOk);
}

TEST_F(SerialPortPtyTest, OpeningASecondPortClosesTheFirst) {
  sim::Pty second;
  ASSERT_TRUE(second.Create());
  ASSERT_EQ(port_.Open(pty_.path(), 4800), LinkOk);
  ASSERT_EQ(port_.Open(second.path(), 4800), LinkOk);
  CSerialPort other;
  // Works only if port_ gave up the first terminal when it opened the second. The next line is the
  // counterpart: the terminal port_ holds now is refused.
  EXPECT_EQ(other.Open(pty_.path(), 4800), LinkOk) << "the first port was released";
  EXPECT_EQ(other.Open(second.path(), 4800), LinkNoPort) << "the second one is held";
}

TEST_F(SerialPortPtyTest, APortHeldByAnotherProgramFailsAsBusy) {
  // Another program's open, as flock sees it (a second open file of the same terminal).
  const int held = ::open(pty_.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file, not to the process, so this second open conflicts with
  // port_ just as another program's would. Closing `held` further down releases the lock, and the
  // same Open then succeeds and resets the last error to None.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(port_.Open(pty_.path(), 4800), LinkNoPort);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.LastOpenError().kind, PortError::Kind::Busy);
  EXPECT_NE(port_.LastOpenError().Describe(pty_.path()).find("in use by another program"),
            std::string::npos);
  ::close(held);
  EXPECT_EQ(port_.Open(pty_.path(), 4800), LinkOk);
  EXPECT_EQ(port_.LastOpenError().kind, PortError::Kind::None);
}

TEST_F(SerialPortPtyTest, AMissingPortFailsAsNotFound) {
  EXPECT_EQ(port_.Open("/dev/orvan-no-such-port", 4800), LinkNoPort);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.LastOpenError().kind, PortError::Kind::NotFound);
}

TEST_F(SerialPortPtyTest, AnOrdinaryFileIsNotOpenedAsAPort) {
  const test::TempDir dir;
  const std::string path = dir.Write("not-a-port", {0x00});
  // Opening an ordinary file for reading and writing would succeed, so this refusal has to come
  // from checking what kind of file the path names.
  EXPECT_EQ(port_.Open(path, 4800), LinkNoPort);
  EXPECT_EQ(port_.LastOpenError().kind, PortError::Kind::NotSerialPort);
}

TEST_F(SerialPortPtyTest, ReadWithinReturnsOnOneByteAndKeepsTheRestOfTheBuffer) {
  ASSERT_EQ(port_.Open(pty_.path(), 115200), LinkOk);
  std::uint8_t buffer[3] = {'a', 'b', 'c'};
  DeviceSends({'X'});
  // True means that something arrived, not that the buffer is full: one byte of three is enough,
  // and the two places after it keep what they held.
  EXPECT_TRUE(port_.ReadWithin(100, buffer, 3));
  EXPECT_EQ(buffer[0], 'X');
  EXPECT_EQ(buffer[1], 'b');
  EXPECT_EQ(buffer[2], 'c');
}

TEST_F(SerialPortPtyTest, ReadOnceTakesWhatIsThereAndReportsSilence) {
  ASSERT_EQ(port_.Open(pty_.path(), 115200), LinkOk);
  std::uint8_t byte = 0;
  EXPECT_EQ(port_.ReadByteOnce(byte), LinkNoData);
  DeviceSends({'D', 'A', 'T', 0x06});
  std::uint8_t word[3] = {};
  // Takes three of the four bytes sent; 0x06 has to stay queued for the single-byte read that
  // follows.
  ASSERT_EQ(port_.ReadOnce(word, 3), LinkOk);
  EXPECT_EQ(std::memcmp(word, "DAT", 3), 0);
  ASSERT_EQ(port_.ReadByteOnce(byte), LinkOk);
  EXPECT_EQ(byte, 0x06);
}

TEST_F(SerialPortPtyTest, ATimeOutOfZeroReadsNothing) {
  ASSERT_EQ(port_.Open(pty_.path(), 115200), LinkOk);
  DeviceSends({0x42});
  // Gives the byte time to reach the slave, so that the two failed reads below are due to the zero
  // time-out and not to an empty line.
  std::this_thread::sleep_for(milliseconds(20));
  std::uint8_t byte = 0;
  EXPECT_FALSE(port_.ReadByteWithin(0, byte));
  std::uint8_t word[2] = {};
  EXPECT_FALSE(port_.ReadWithin(0, word, 2));
  EXPECT_EQ(port_.ReadByteOnce(byte), LinkOk) << "the byte is still waiting";
  EXPECT_EQ(byte, 0x42);
}

TEST_F(SerialPortPtyTest, WriteReturnsTheNumberOfBytesWritten) {
  ASSERT_EQ(port_.Open(pty_.path(), 115200), LinkOk);
  std::vector<std::uint8_t> block(512);
  // Counts 0 to 255 twice, so the block holds every byte value, among them CR, LF, XON and XOFF,
  // which a terminal outside raw mode may translate or act on.
  std::iota(block.begin(), block.end(), std::uint8_t{0});
  EXPECT_EQ(port_.Write(block.data(), block.size()), 512);
  EXPECT_EQ(port_.WriteByte(0x15), LinkOk);
  std::vector<std::uint8_t> seen;
  std::uint8_t buffer[1024];
  // One read may return just part of the output, so the pieces are gathered until the block's 512
  // bytes and the single NAK are there.
  while (seen.size() < 513) {
    const ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    seen.insert(seen.end(), buffer, buffer + n);
  }
  block.push_back(0x15);
  EXPECT_EQ(seen, block) << "raw mode: NAK and every other byte pass unchanged";
}

TEST_F(SerialPortPtyTest, ADeadlineStartedJustBeforeTheTickWrapsLastsItsLength) {
  // The counter wraps 20 ms into the 150 ms wait.
  OffsetClock clock(0u - SystemClock().TickCount() - 20u);
  // With the system counter at 1000, the offset is 1020 below zero, and the port's clock starts 20
  // ticks short of wrapping. An end computed as start + 150 would wrap to 130, and a plain
  // comparison would find it long past and give up at once.
  CSerialPort port(NativeSerialSystem(), clock);
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "open, silent port" : "closed port");
    if (open) {
      ASSERT_EQ(port.Open(pty_.path(), 115200), LinkOk);
    } else {
      port.Close();
    }
    const auto start = SteadyClock::now();
    std::uint8_t byte = 0;
    EXPECT_FALSE(port.ReadByteWithin(150, byte));
    const auto elapsed = SteadyClock::now() - start;
    // Measured on the steady clock, which the offset does not touch. The 5 ms of slack allow for
    // the rounding of a millisecond counter.
    EXPECT_GE(elapsed, milliseconds(145));
    EXPECT_LT(elapsed, milliseconds(2000));
  }
}

TEST_F(SerialPortPtyTest, WaitsSleepOnAClosedPortAndOnAVanishedDevice) {
  // The closed case comes first because port_ has not been opened yet; the second pass opens it
  // and then takes the terminal away.
  for (const bool unplugged : {false, true}) {
    SCOPED_TRACE(unplugged ? "device gone while open" : "closed port");
    if (unplugged) {
      ASSERT_EQ(port_.Open(pty_.path(), 115200), LinkOk);
      pty_.Close();  // the other end closes: reads see EIO / hang-up
    }
    const std::uint32_t timeout = unplugged ? 300 : 50;
    const auto cpuBefore = test::ThreadCpuTime();
    const auto start = SteadyClock::now();
    std::uint8_t byte = 0;
    EXPECT_FALSE(port_.ReadByteWithin(timeout, byte));
    const auto wall = SteadyClock::now() - start;
    const auto cpu = test::ThreadCpuTime() - cpuBefore;
    EXPECT_GE(wall, milliseconds(timeout - 5));
    EXPECT_LT(wall, milliseconds(2000));
    // Tells sleeping from polling: a 300 ms wait may use at most about 75 ms of processor time,
    // whereas a loop retrying a dead descriptor would use nearly all of it.
    EXPECT_LT(cpu, std::chrono::duration_cast<std::chrono::microseconds>(wall) / 4)
        << "CPU " << cpu.count() << " us while waiting";
    if (!unplugged) {
      EXPECT_EQ(port_.ReadByteOnce(byte), LinkNoPort);
      EXPECT_EQ(port_.WriteByte(0x06), LinkNoPort);
      // Write returns a byte count or a LinkResult through the same int, hence the cast.
      EXPECT_EQ(port_.Write(&byte, 1), static_cast<int>(LinkNoPort));
    } else {
      // A vanished device leaves the port open, so writing fails as a write, not as the missing
      // port of the closed case.
      EXPECT_EQ(port_.WriteByte(0x06), LinkWriteFailed);
    }
  }
}

}  // namespace
}  // namespace orvan
