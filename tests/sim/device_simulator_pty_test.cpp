// The simulator driven from a raw client on its pseudo-terminal: the beacon, the version
// queries and the uploads byte for byte, and what the device records.
#include "device_simulator.h"

#include <gtest/gtest.h>

#include "raw_pty_client.h"
#include "sim_test_image.h"

namespace orvan::sim {
namespace {

using test::B;
using test::Bytes;
using test::kAck;
using test::kNak;
using test::RawPort;
using test::Xor;

// Plays the updating tool against a device simulator, comparing each answer byte for byte and then
// the device's own records. Query opens a port of its own for one version query, while the upload
// helpers work on a port the test supplies and leave the connecting to be done inside them. A
// section upload passes from StartSectionUpload through SendSectionBlock for each block to the
// closing "END"; UploadSound follows its own, shorter exchange. The tests with an image compare
// what was uploaded with that image and then query the version again to see whether the device
// took it over.
Bytes WithChecksum(Bytes block) {
  block.push_back(Xor(block));
  return block;
}

// A value query on a connected port: the two value bytes, or empty at the first wrong answer.
Bytes QueryValue(RawPort& port, std::string_view word) {
  port.Write(word);
  if (port.Read(3) != B("DAT")) {
    return {};
  }
  port.Write(Bytes{kAck});
  const Bytes value = port.Read(2);
  if (value.size() != 2) {
    return {};
  }
  // The device acknowledges only after its value has been echoed, so this write has to come before
  // the read of the ACK.
  port.Write(value);
  if (port.Read(1) != Bytes{kAck}) {
    return {};
  }
  port.Write("END");
  return port.Read(1) == Bytes{kAck} ? value : Bytes{};
}

// The port closes when the query is done, so each query starts over from the beacon. A failed
// connection gives the same empty result as a wrong answer, which no expected two-byte value can
// equal.
Bytes Query(const DeviceSimulator& sim, std::string_view word) {
  RawPort port(sim.PortPath());
  return port.Connect() ? QueryValue(port, word) : Bytes{};
}

// Up to the go-ahead of a section upload of `blocks` blocks.
void StartSectionUpload(RawPort& port, std::string_view command, std::string_view reply,
                        std::uint16_t blocks) {
  ASSERT_TRUE(port.Connect());
  port.Write(command);
  ASSERT_EQ(port.Read(3), B(reply));
  port.Write(Bytes{kAck});
  ASSERT_EQ(port.Read(3), B("RDY"));
  // Two zero bytes, then the count with its low byte first: 2 blocks give 0, 0, 2, 0, and 300
  // blocks would give 0, 0, 0x2C, 1.
  const Bytes count{0, 0, static_cast<std::uint8_t>(blocks & 0xFF),
                    static_cast<std::uint8_t>(blocks >> 8)};
  port.Write(count);
  ASSERT_EQ(port.Read(4), count);
  port.Write(Bytes{kAck});
  // One byte other than NAK counts as the go-ahead; silence fails the size check before the byte
  // is looked at.
  const Bytes goAhead = port.Read(1);
  ASSERT_EQ(goAhead.size(), 1u);
  ASSERT_NE(goAhead[0], kNak);
}

// Number and data are acknowledged separately, and the data may only follow the ACK of the number.
// The number goes low byte first and starts at 0 for the first block.
void SendSectionBlock(RawPort& port, std::uint16_t number, const Bytes& data) {
  port.Write(
      Bytes{static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>(number >> 8)});
  ASSERT_EQ(port.Read(1), Bytes{kAck}) << "block number " << number;
  port.Write(WithChecksum(data));
  ASSERT_EQ(port.Read(1), Bytes{kAck}) << "block " << number;
}

void UploadSection(RawPort& port, std::string_view command, std::string_view reply,
                   const Bytes& wire) {
  // The data must already be padded to whole blocks, because the division drops a remainder: 1024
  // bytes make 2 blocks, but 1000 would make 1.
  const auto blocks = static_cast<std::uint16_t>(wire.size() / 512);
  ASSERT_NO_FATAL_FAILURE(StartSectionUpload(port, command, reply, blocks));
  for (std::uint16_t i = 0; i < blocks; ++i) {
    ASSERT_NO_FATAL_FAILURE(
        SendSectionBlock(port, i, Bytes(wire.begin() + i * 512, wire.begin() + (i + 1) * 512)));
  }
  port.Write("END");
  ASSERT_EQ(port.Read(1), Bytes{kAck});
}

// Sound data use a different exchange from sections: "SYN" is sent back where a section upload
// sends ACK, the count is two bytes instead of four, and blocks hold 1024 bytes and carry no
// number. 2048 bytes are thus announced as 2, 0.
void UploadSound(RawPort& port, const Bytes& wire) {
  ASSERT_TRUE(port.Connect());
  port.Write("VUD");
  ASSERT_EQ(port.Read(3), B("SYN"));
  port.Write("SYN");
  ASSERT_EQ(port.Read(3), B("RDY"));
  const auto blocks = static_cast<std::uint16_t>(wire.size() / 1024);
  const Bytes count{static_cast<std::uint8_t>(blocks & 0xFF),
                    static_cast<std::uint8_t>(blocks >> 8)};
  port.Write(count);
  ASSERT_EQ(port.Read(2), count);
  port.Write(Bytes{kAck});
  ASSERT_EQ(port.Read(1).size(), 1u);
  for (std::uint16_t i = 0; i < blocks; ++i) {
    port.Write(WithChecksum(Bytes(wire.begin() + i * 1024, wire.begin() + (i + 1) * 1024)));
    ASSERT_EQ(port.Read(1), Bytes{kAck}) << "sound block " << i;
  }
  port.Write("END");
  ASSERT_EQ(port.Read(1), Bytes{kAck});
}

TEST(DeviceSimulatorTest, SendsBeaconAtSearchBaudAndStopsItOnceAnswered) {
  DeviceSimulator sim(SimConfig{});
  ASSERT_TRUE(sim.Start());
  RawPort port(sim.PortPath());
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(port.Read(8), Bytes(8, 0xFD));
  ASSERT_TRUE(port.Connect());
  // The beacon was just seen running, so silence for 300 ms shows that connecting stopped it.
  EXPECT_TRUE(port.Read(1, 300).empty()) << "no beacon inside a conversation";
  EXPECT_EQ(sim.Stats().beaconAnswers, 1u);
  EXPECT_EQ(sim.Stats().conversations, 1u);
}

TEST(DeviceSimulatorTest, AnswersVersionQueriesByteForByte) {
  SimConfig config;
  config.modelCode = 3;
  config.mainVersion = 123;
  // 1023 is 0x03FF and fills both bytes, which shows their order on the line: 0xFF, then 0x03.
  config.subVersion = 1023;
  config.gpsVersion = 5;
  config.soundVersionLow = 7;
  config.soundVersionHigh = 1;
  DeviceSimulator sim(config);
  ASSERT_TRUE(sim.Start());
  const struct {
    std::string_view word;
    Bytes value;
  } cases[] = {
      {.word = "KNV", .value = {0x7B, 0x0C}},  // 123 | 3 << 10
      {.word = "KDV", .value = {0xFF, 0x03}},
      {.word = "VWG", .value = {0x05, 0x00}},
      {.word = "RVV", .value = {0x07, 0x01}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Query(sim, c.word), c.value) << c.word;
  }
  // The setters act on the running device, so the next query must report the new values: 1 | 1 <<
  // 10 = 0x0401, sent as 0x01, 0x04.
  sim.SetVersions(1, 2, 3);
  sim.SetModelCode(1);
  EXPECT_EQ(Query(sim, "KNV"), (Bytes{0x01, 0x04}));
  const SimStats stats = sim.Stats();
  EXPECT_EQ(stats.commands, (std::vector<std::string>{"KNV", "KDV", "VWG", "RVV", "KNV"}));
  EXPECT_EQ(stats.protocolErrors, 0u) << (stats.errors.empty() ? "" : stats.errors.front());
}

TEST(DeviceSimulatorTest, TakesSectionsByteExactAndReportsTheirVersions) {
  test::SimImageSpec spec;
  // 1000 bytes do not fill two blocks, so this section is padded to 1024 on the line, while the
  // other section's 512 bytes fit one block exactly.
  spec.mainSize = 1000;
  spec.mainVersion = 222;
  spec.subSize = 512;
  spec.subVersion = 333;
  const auto image = test::MakeImage(spec);
  SimConfig config;
  config.expectedImagePath = image->path;
  DeviceSimulator sim(config);
  ASSERT_TRUE(sim.Start());
  {
    // The port lives in its own scope so that it is closed before the next one opens on the same
    // device.
    RawPort port(sim.PortPath());
    ASSERT_NO_FATAL_FAILURE(UploadSection(port, "KSU", "4ND", image->mainWire));
  }
  {
    RawPort port(sim.PortPath());
    ASSERT_NO_FATAL_FAILURE(UploadSection(port, "KRU", "RDN", image->subWire));
  }
  const auto uploads = sim.Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].command, "KSU");
  EXPECT_EQ(uploads[0].announcedBlocks, 2u);
  EXPECT_EQ(uploads[0].data, image->mainWire);
  EXPECT_TRUE(uploads[0].endAcknowledged);
  EXPECT_TRUE(uploads[0].matchesImage);
  EXPECT_EQ(uploads[1].data, image->subWire);
  EXPECT_TRUE(uploads[1].matchesImage);
  // The version now comes from the uploaded section, with the model code still above it: 222 | 3
  // << 10 = 0x0CDE, sent as 222, 0x0C.
  EXPECT_EQ(Query(sim, "KNV"), (Bytes{222, 0x0C}));
  EXPECT_EQ(Query(sim, "KDV"), (Bytes{0x4D, 0x01}));  // 333
  EXPECT_EQ(Query(sim, "VWG"), (Bytes{100, 0}));      // not sent: as configured
  EXPECT_EQ(sim.Stats().protocolErrors, 0u);
}

TEST(DeviceSimulatorTest, RefusesABlockWithAWrongChecksumAndTakesItsRepeat) {
  DeviceSimulator sim(SimConfig{});
  ASSERT_TRUE(sim.Start());
  RawPort port(sim.PortPath());
  ASSERT_NO_FATAL_FAILURE(StartSectionUpload(port, "USG", "NDG", 1));
  const Bytes data(512, 0x5A);
  port.Write(Bytes{0, 0});
  ASSERT_EQ(port.Read(1), Bytes{kAck});
  Bytes corrupt = WithChecksum(data);
  // Only the checksum is damaged, so the NAK can come from nothing but the comparison with the
  // data.
  corrupt.back() ^= 0x01;
  port.Write(corrupt);
  EXPECT_EQ(port.Read(1), Bytes{kNak});
  port.Write(WithChecksum(data));  // the same 513 bytes again, right this time
  EXPECT_EQ(port.Read(1), Bytes{kAck});
  port.Write("END");
  EXPECT_EQ(port.Read(1), Bytes{kAck});
  const auto uploads = sim.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].data, data);
  // The refused block counts once as a retry and once as a protocol error, yet its data are stored
  // a single time.
  EXPECT_EQ(uploads[0].blockRetries, 1u);
  EXPECT_TRUE(uploads[0].endAcknowledged);
  // No image was configured, so there was nothing to compare the data with.
  EXPECT_FALSE(uploads[0].checkedAgainstImage);
  EXPECT_EQ(sim.Stats().protocolErrors, 1u);
}

TEST(DeviceSimulatorTest, RefusesABlockNumberOutOfOrder) {
  DeviceSimulator sim(SimConfig{});
  ASSERT_TRUE(sim.Start());
  RawPort port(sim.PortPath());
  ASSERT_NO_FATAL_FAILURE(StartSectionUpload(port, "KSU", "4ND", 2));
  // Numbers have to start at 0, so announcing block 1 first is refused before any data are sent.
  port.Write(Bytes{1, 0});
  EXPECT_EQ(port.Read(1), Bytes{kNak});
  EXPECT_EQ(sim.Stats().protocolErrors, 1u);
}

TEST(DeviceSimulatorTest, TakesSoundDataAndReportsTheImageSoundVersion) {
  test::SimImageSpec spec;
  spec.mainSize = 10;
  spec.mainVersion = 1;
  spec.soundSize = 2048;
  spec.soundVersionLow = 9;
  spec.soundVersionHigh = 0;
  const auto image = test::MakeImage(spec);
  SimConfig config;
  config.expectedImagePath = image->path;
  DeviceSimulator sim(config);
  ASSERT_TRUE(sim.Start());
  // This is the version before the upload; it differs from the image's 9, so the last check can
  // tell that the upload changed it.
  EXPECT_EQ(Query(sim, "RVV"), (Bytes{1, 0}));
  {
    RawPort port(sim.PortPath());
    ASSERT_NO_FATAL_FAILURE(UploadSound(port, image->soundWire));
  }
  const auto uploads = sim.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].command, "VUD");
  EXPECT_EQ(uploads[0].announcedBlocks, 2u);
  EXPECT_EQ(uploads[0].data, image->soundWire);
  EXPECT_TRUE(uploads[0].matchesImage);
  EXPECT_EQ(Query(sim, "RVV"), (Bytes{9, 0}));
}

TEST(DeviceSimulatorTest, DataThatDifferFromTheExpectedImageAreFlaggedAndKeepTheVersion) {
  test::SimImageSpec spec;
  spec.mainSize = 100;
  spec.mainVersion = 300;
  const auto image = test::MakeImage(spec);
  SimConfig config;
  config.expectedImagePath = image->path;
  config.mainVersion = 7;
  DeviceSimulator sim(config);
  ASSERT_TRUE(sim.Start());
  Bytes wrong = image->mainWire;
  // The byte is changed before the checksums are made, so each block is still accepted on the
  // line. Only the comparison with the image can notice the difference.
  wrong[17] ^= 0xFF;
  {
    RawPort port(sim.PortPath());
    ASSERT_NO_FATAL_FAILURE(UploadSection(port, "KSU", "4ND", wrong));
  }
  const auto uploads = sim.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].checkedAgainstImage);
  EXPECT_FALSE(uploads[0].matchesImage);
  EXPECT_EQ(sim.Stats().protocolErrors, 1u);
  // Data that do not match must not bring their version along: the device still reports 7 and not
  // the image's 300.
  EXPECT_EQ(Query(sim, "KNV"), (Bytes{7, 0x0C}));
}

}  // namespace
}  // namespace orvan::sim
