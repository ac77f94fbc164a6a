// The JSON that `orvan-fwupdate` prints stays valid and keeps every byte whatever a path or a
// port name holds: a text that is not UTF-8 comes out readable (U+FFFD for each bad byte) with
// its exact bytes in hex in a "<field>_hex" member beside it. Real non-UTF-8 file and port
// names, against the device simulator.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "device_simulator.h"
#include "image/image_builder.h"
#include "support/command_run.h"
#include "support/temp_dir.h"

namespace orvan::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

// Strict parsing: text that is not UTF-8 makes the parse fail.
Json Parse(const std::string& text) {
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// The field holds the readable form of `bytes`, and "<field>_hex" its exact bytes.
void ExpectText(const Json& object, const std::string& field, const std::string& bytes,
                const std::string& readable) {
  ASSERT_TRUE(object.is_object());
  EXPECT_EQ(object.value(field, Json()), readable) << field;
  EXPECT_EQ(object.value(field + "_hex", Json()), Hex(bytes)) << field;
}

class JsonTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageSpec spec;
    spec.main = PatternSection(700, 105, 1);
    spec.sub = PatternSection(300, 105, 2);
    const std::vector<std::uint8_t> image = BuildImage(spec);
    // "é" is UTF-8 and stays; 0xFF and 0xFE are not.
    imageName_ = "fw-\xC3\xA9-\xFF\xFE.bin";
    imagePath_ = dir_.Write(imageName_, image);
    sim::SimConfig config;
    config.expectedImagePath = imagePath_;
    device_ = std::make_unique<sim::DeviceSimulator>(config);
    std::string error;
    ASSERT_TRUE(device_->Start(&error)) << error;
    portLink_ = dir_.File("port-\xFE");
    fs::create_symlink(device_->PortPath(), portLink_);
  }
  void TearDown() override { device_->Stop(); }

  CommandRun Tool(const std::string& arguments) {
    return RunCommand(dir_, ShellQuote(ORVAN_FWUPDATE_EXE) + " " + arguments);
  }
  std::string ReadableImagePath() const {
    return (dir_.path() / "fw-\xC3\xA9-\xEF\xBF\xBD\xEF\xBF\xBD.bin").string();
  }
  std::string ReadablePort() const { return dir_.File("port-\xEF\xBF\xBD"); }

  TempDir dir_;
  std::string imageName_, imagePath_, portLink_;
  std::unique_ptr<sim::DeviceSimulator> device_;
};

TEST_F(JsonTextTest, UpdateJsonKeepsTheBytesOfThePathAndThePort) {
  const CommandRun run =
      Tool("update " + ShellQuote(imagePath_) + " --port " + ShellQuote(portLink_) + " --json");
  SCOPED_TRACE(run.out + run.err);
  EXPECT_EQ(run.exitCode, 0);
  const Json result = Parse(run.out);
  ASSERT_FALSE(result.is_discarded());
  EXPECT_EQ(result.value("result", ""), "completed");
  ExpectText(result, "image", imagePath_, ReadableImagePath());
  ExpectText(result, "port", portLink_, ReadablePort());
  // A text that is UTF-8 has no hex member.
  EXPECT_FALSE(result.contains("message_hex"));
}

TEST_F(JsonTextTest, EveryProgressLineIsValidJsonWithThePortsBytes) {
  const CommandRun run = Tool("update " + ShellQuote(imagePath_) + " --port " +
                              ShellQuote(portLink_) + " --progress json");
  SCOPED_TRACE(run.out + run.err);
  EXPECT_EQ(run.exitCode, 0);
  std::istringstream lines(run.out);
  std::string line;
  Json last;
  int count = 0;
  while (std::getline(lines, line)) {
    last = Parse(line);
    ASSERT_FALSE(last.is_discarded()) << line;
    ExpectText(last, "port", portLink_, ReadablePort());
    ++count;
  }
  EXPECT_GT(count, 2);
  EXPECT_EQ(last.value("event", ""), "result");
  ExpectText(last, "image", imagePath_, ReadableImagePath());
}

TEST_F(JsonTextTest, DetectAndPortsJsonKeepTheBytesOfThePortName) {
  const CommandRun detect = Tool("detect --port " + ShellQuote(portLink_) + " --json --wait 20");
  SCOPED_TRACE(detect.out + detect.err);
  EXPECT_EQ(detect.exitCode, 0);
  const Json detected = Parse(detect.out);
  ASSERT_FALSE(detected.is_discarded());
  ExpectText(detected, "port", portLink_, ReadablePort());

  const CommandRun ports = Tool("ports --port " + ShellQuote(portLink_) + " --json");
  SCOPED_TRACE(ports.out + ports.err);
  EXPECT_EQ(ports.exitCode, 0);
  const Json listed = Parse(ports.out);
  ASSERT_FALSE(listed.is_discarded());
  ASSERT_EQ(listed.value("searched", Json::array()).size(), 1U);
  ExpectText(listed["searched"][0], "name", portLink_, ReadablePort());
}

}  // namespace
}  // namespace orvan::test
