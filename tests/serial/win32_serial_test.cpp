// The Win32 backend against a real COM port: under Wine, a COM port linked to a pseudo-terminal
// served by scripts/windows/pty_peer (see that file for the peer's answers). The port's name
// comes from ORVAN_TEST_COM_PORT; without it these tests are skipped.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "serial/clock.h"
#include "serial/serial_backend.h"

namespace orvan {
namespace {

constexpr CommTimeouts kTimeouts{50, 10, 50, 10, 50};
constexpr std::uint8_t kEchoRequest = 0x00;
constexpr std::uint8_t kSettingsRequest = 0x01;
constexpr unsigned kPurgeOnOpen = kPurgeTxAbort | kPurgeRxAbort | kPurgeRxClear;

class Win32SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("ORVAN_TEST_COM_PORT");
    if (name == nullptr || *name == '\0') {
      GTEST_SKIP() << "ORVAN_TEST_COM_PORT names no COM port with the peer behind it";
    }
    portName_ = name;
  }

  // The way the tool opens a port: open, configure, close, reopen, time-outs, queues, purge
  // (without clearing output, which on a pseudo-terminal would drop unread bytes).
  std::unique_ptr<SerialHandle> OpenConfigured(std::uint32_t baudRate) {
    PortError error;
    auto first = NativeSerialSystem().Open(portName_, &error);
    if (first == nullptr) {
      ADD_FAILURE() << "open " << portName_ << ": " << error.detail;
      return nullptr;
    }
    EXPECT_TRUE(first->Configure(LineSettings{baudRate}));
    first->Close();
    auto port = NativeSerialSystem().Open(portName_, &error);
    if (port == nullptr) {
      ADD_FAILURE() << "reopen " << portName_ << ": " << error.detail;
      return nullptr;
    }
    EXPECT_TRUE(port->SetTimeouts(kTimeouts));
    EXPECT_TRUE(port->SetQueueSizes(4096, 4096));
    port->Purge(kPurgeOnOpen);
    return port;
  }

  // Reads until `count` bytes came or `timeoutMs` passed.
  static std::vector<std::uint8_t> Collect(SerialHandle& port, std::size_t count,
                                           std::uint32_t timeoutMs) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t received = 0;
    const std::uint32_t start = SystemClock().TickCount();
    while (received < count && !DeadlinePassed(SystemClock(), start, timeoutMs)) {
      received += port.Read(bytes.data() + received, count - received);
    }
    bytes.resize(received);
    return bytes;
  }

  static std::size_t WriteBytes(SerialHandle& port, std::vector<std::uint8_t> bytes) {
    return port.Write(bytes.data(), bytes.size());
  }

  std::string portName_;
};

TEST_F(Win32SerialTest, LineSettingsHoldAfterTheReopen) {
  struct Case {
    std::uint32_t baudRate;
    std::uint8_t speedCode;  // as the peer reports it
  };
  for (const Case& c :
       {Case{.baudRate = 4800, .speedCode = 2}, Case{.baudRate = 115200, .speedCode = 1},
        Case{.baudRate = 4800, .speedCode = 2}}) {
    auto port = OpenConfigured(c.baudRate);
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(WriteBytes(*port, {kSettingsRequest}), 1u);
    EXPECT_EQ(Collect(*port, 4, 5000), (std::vector<std::uint8_t>{c.speedCode, 8, 0, 1}))
        << "baud " << c.baudRate;
  }
}

TEST_F(Win32SerialTest, BytesWrittenBeforeACloseReachThePeer) {
  // The beacon answer's path: write, close at once, reopen and purge, and only then does the
  // peer read. Every byte must still arrive.
  auto port = OpenConfigured(4800);
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(WriteBytes(*port, {0xFE, 0xFE, 0xFE}), 3u);
  port->Close();
  port = OpenConfigured(115200);
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(WriteBytes(*port, {kEchoRequest}), 1u);
  EXPECT_EQ(Collect(*port, 4, 5000), (std::vector<std::uint8_t>{0x01, 0x01, 0x01, 0xFF}));
}

TEST_F(Win32SerialTest, APurgeThatKeepsOutputKeepsEveryWrittenByte) {
  // Wine turns an abort of writes into a flush of output, which on a pseudo-terminal drops
  // bytes the peer has not taken yet; repeated right after writes, that loses some for sure.
  auto port = OpenConfigured(115200);
  ASSERT_NE(port, nullptr);
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(WriteBytes(*port, {0x11, 0x22, 0x33}), 3u);
    port->Purge(kPurgeOnOpen);
    expected.insert(expected.end(), {0xEE, 0xDD, 0xCC});
  }
  ASSERT_EQ(WriteBytes(*port, {kEchoRequest}), 1u);
  expected.push_back(0xFF);
  EXPECT_EQ(Collect(*port, expected.size(), 10000), expected);
}

TEST_F(Win32SerialTest, EveryByteValueTravelsUnchangedInBothDirections) {
  // 1024 bytes (a sound block) with every value but the peer's two request bytes: a line
  // discipline that translated CR/LF or acted on XON/XOFF would change or stall them.
  auto port = OpenConfigured(115200);
  ASSERT_NE(port, nullptr);
  std::vector<std::uint8_t> block(1024);
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<std::uint8_t>(2 + i % 254);
  }
  ASSERT_EQ(port->Write(block.data(), block.size()), block.size());
  ASSERT_EQ(WriteBytes(*port, {kEchoRequest}), 1u);
  std::vector<std::uint8_t> expected;
  for (std::uint8_t byte : block) {
    expected.push_back(static_cast<std::uint8_t>(byte ^ 0xFF));
  }
  expected.push_back(0xFF);
  EXPECT_EQ(Collect(*port, expected.size(), 10000), expected);
}

TEST_F(Win32SerialTest, ReadsEndUnderTheTimeouts) {
  auto port = OpenConfigured(115200);
  ASSERT_NE(port, nullptr);
  std::uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};

  // Nothing comes: one read gives up after its total time-out (10 ms per byte + 50 ms).
  std::uint32_t start = SystemClock().TickCount();
  EXPECT_EQ(port->Read(buffer, 1), 0u);
  const std::uint32_t silentMs = SystemClock().TickCount() - start;
  EXPECT_LT(silentMs, 2000u);

  // Two bytes are waiting and four are asked for: the read returns the two.
  ASSERT_EQ(WriteBytes(*port, {0x10, kEchoRequest}), 2u);
  SystemClock().Sleep(1500);  // the peer's pace is 300 ms
  start = SystemClock().TickCount();
  EXPECT_EQ(port->Read(buffer, 4), 2u);
  const std::uint32_t shortMs = SystemClock().TickCount() - start;
  EXPECT_EQ(buffer[0], 0xEF);
  EXPECT_EQ(buffer[1], 0xFF);
  EXPECT_EQ(buffer[2], 0xAA);  // the rest of the buffer is untouched
  EXPECT_LT(shortMs, 2000u);

  // Exactly what was asked for is waiting: the read returns it.
  ASSERT_EQ(WriteBytes(*port, {0x20, kEchoRequest}), 2u);
  SystemClock().Sleep(1500);
  start = SystemClock().TickCount();
  EXPECT_EQ(port->Read(buffer, 2), 2u);
  const std::uint32_t fullMs = SystemClock().TickCount() - start;
  EXPECT_EQ(buffer[0], 0xDF);
  EXPECT_LT(fullMs, 2000u);

  std::cout << "read of 1 byte, none coming: " << silentMs
            << " ms; read of 4, 2 waiting: " << shortMs << " ms; read of 2, 2 waiting: " << fullMs
            << " ms\n";
}

TEST_F(Win32SerialTest, AMissingPortIsNotFound) {
  PortError error;
  EXPECT_EQ(NativeSerialSystem().Open("COM99", &error), nullptr);
  EXPECT_EQ(error.kind, PortError::Kind::NotFound) << error.osError << " " << error.detail;
  EXPECT_FALSE(error.detail.empty());
}

TEST_F(Win32SerialTest, APortAlreadyOpenIsBusy) {
  // The port's named semaphore refuses a second open, also under Wine (which, unlike Windows'
  // serial driver, would open the terminal again despite share mode 0).
  auto port = OpenConfigured(115200);
  ASSERT_NE(port, nullptr);
  PortError error;
  EXPECT_EQ(NativeSerialSystem().Open(portName_, &error), nullptr) << "opened twice";
  EXPECT_EQ(error.kind, PortError::Kind::Busy) << error.osError << " " << error.detail;
  port->Close();
  EXPECT_NE(NativeSerialSystem().Open(portName_, &error), nullptr) << error.detail;
}

// A claim keeps the port across the closes and reopens of one activity: its own reopens go
// ahead, every other open is refused until the claim is let go.
TEST_F(Win32SerialTest, AClaimKeepsThePortBetweenOpens) {
  PortError error;
  auto port = NativeSerialSystem().Open(portName_, &error);
  ASSERT_NE(port, nullptr) << error.detail;
  std::unique_ptr<PortClaim> claim = port->Claim();
  ASSERT_NE(claim, nullptr);
  port->Close();
  port.reset();

  EXPECT_EQ(NativeSerialSystem().Open(portName_, &error), nullptr) << "opened under a claim";
  EXPECT_EQ(error.kind, PortError::Kind::Busy) << error.osError << " " << error.detail;
  auto reopened = NativeSerialSystem().OpenClaimed(portName_, *claim, &error);
  ASSERT_NE(reopened, nullptr) << error.detail;
  EXPECT_TRUE(reopened->HeldByClaim());
  reopened->Close();

  claim.reset();
  EXPECT_NE(NativeSerialSystem().Open(portName_, &error), nullptr) << error.detail;
}

// A claim keeps the port's own handle: what its reopens set holds, and when the claim ends the
// port gets back the settings that the claim's open found.
TEST_F(Win32SerialTest, AClaimPutsBackTheSettingsItsOpenFound) {
  auto earlier = OpenConfigured(4800);
  ASSERT_NE(earlier, nullptr);
  earlier->Close();

  PortError error;
  auto first = NativeSerialSystem().Open(portName_, &error);
  ASSERT_NE(first, nullptr) << error.detail;
  std::unique_ptr<PortClaim> claim = first->Claim();
  ASSERT_NE(claim, nullptr);
  EXPECT_TRUE(first->Configure(LineSettings{115200}));
  first->Close();
  auto reopened = NativeSerialSystem().OpenClaimed(portName_, *claim, &error);
  ASSERT_NE(reopened, nullptr) << error.detail;
  EXPECT_TRUE(reopened->SetTimeouts(kTimeouts));
  ASSERT_EQ(WriteBytes(*reopened, {kSettingsRequest}), 1u);
  EXPECT_EQ(Collect(*reopened, 4, 5000), (std::vector<std::uint8_t>{1, 8, 0, 1}));
  reopened->Close();
  claim.reset();

  auto after = NativeSerialSystem().Open(portName_, &error);
  ASSERT_NE(after, nullptr) << error.detail;
  EXPECT_TRUE(after->SetTimeouts(kTimeouts));
  ASSERT_EQ(WriteBytes(*after, {kSettingsRequest}), 1u);
  EXPECT_EQ(Collect(*after, 4, 5000), (std::vector<std::uint8_t>{2, 8, 0, 1}))
      << "the settings of the claim's reopens outlived it";
}

TEST_F(Win32SerialTest, TheRegistryListsThePort) {
  const std::vector<std::string> ports = NativeSerialSystem().ListPorts();
  EXPECT_NE(std::find(ports.begin(), ports.end(), portName_), ports.end())
      << "listed: " << ::testing::PrintToString(ports);
}

}  // namespace
}  // namespace orvan
