// `orvan-fwupdate update --progress=json` against the device simulator: one JSON object per
// line while the run goes, phases in order with their outcome, and the result last.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "device_simulator.h"
#include "image/image_builder.h"
#include "support/command_run.h"
#include "support/json_lines.h"

namespace orvan {
namespace {

using Json = nlohmann::json;
using test::JsonLines;

std::vector<std::uint8_t> Image() {
  ImageSpec spec;
  for (auto* section : {&spec.main, &spec.sub, &spec.gps}) {
    SectionSpec s;
    s.data = MakePatternData(1500, 9);
    s.version = 105;
    *section = s;
  }
  spec.sound = MakeSoundData(3072, 105);
  return BuildImage(spec);
}

// The phase events in order ("start UI", "end UI done", ...), after checking that every
// progress event belongs to the phase that is open and stays within its range.
std::vector<std::string> PhaseEvents(const std::vector<Json>& lines) {
  std::vector<std::string> events;
  std::string open;
  std::uint64_t bytes = 0;
  for (const Json& line : lines) {
    const std::string event = line.at("event");
    if (event == "phase_start") {
      open = line.at("phase");
      bytes = 0;
      events.push_back("start " + open);
    } else if (event == "progress") {
      EXPECT_EQ(line.at("phase"), open) << line;
      const int position = line.at("position");
      EXPECT_GE(position, line.at("range")[0].get<int>()) << line;
      EXPECT_LE(position, line.at("range")[1].get<int>()) << line;
      EXPECT_GE(line.at("bytes_sent").get<std::uint64_t>(), bytes) << line;
      bytes = line.at("bytes_sent");
    } else if (event == "phase_end") {
      EXPECT_EQ(line.at("phase"), open) << line;
      events.push_back("end " + open + " " + line.at("outcome").get<std::string>());
      open.clear();
    }
  }
  return events;
}

TEST(UpdateProgressJson, PhasesProgressAndTheResultAsLines) {
  test::TempDir dir;
  const std::string image = dir.Write("image.bin", Image());
  const struct {
    const char* name;
    std::vector<sim::Fault> faults;
    std::vector<std::string> phaseEvents;
    const char* result;
    int exitCode;
    std::vector<std::string> sent;  // the result's "sent"
  } cases[] = {
      {"all sent",
       {},
       {"start UI", "end UI done", "start RD", "end RD done", "start GPS", "end GPS done",
        "start Sound data", "end Sound data completed"},
       "completed",
       0,
       {"main", "sub", "gps", "sound"}},
      {"Sub refused",
       {{sim::FaultPoint::BlockAck, sim::FaultKind::Silence, "KRU", 1, 0}},
       {"start UI", "end UI done", "start RD", "end RD failed"},
       "failed",
       1,
       {"main", "sub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimConfig config;
    config.expectedImagePath = image;
    config.faults = c.faults;
    sim::DeviceSimulator device(config);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;

    const test::CommandRun run = test::RunCommand(
        dir, test::ShellQuote(ORVAN_FWUPDATE_EXE) + " update " + test::ShellQuote(image) +
                 " --progress=json --port " + test::ShellQuote(device.PortPath()));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const std::vector<Json> lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(PhaseEvents(lines), c.phaseEvents) << run.out;
    for (const Json& line : lines) {
      EXPECT_EQ(line.at("port"), device.PortPath()) << line;
    }
    const Json& result = lines.back();
    EXPECT_EQ(result.at("event"), "result");
    EXPECT_EQ(result.at("result"), c.result);
    EXPECT_EQ(result.at("image"), image);
    EXPECT_EQ(result.value("sent", Json()), Json(c.sent));
    EXPECT_EQ(run.err.find('#'), std::string::npos) << "no text bar besides: " << run.err;
  }
}

// A run that ends before any phase prints its result line alone; a path that is not UTF-8
// comes out with U+FFFD in its place (and its bytes in "image_hex") instead of ending the
// program.
TEST(UpdateProgressJson, EarlyEndsGiveTheResultLineAlone) {
  test::TempDir dir;
  const std::string image = dir.Write("image-\xff.bin", Image());
  const test::CommandRun run = test::RunCommand(
      dir, test::ShellQuote(ORVAN_FWUPDATE_EXE) + " update " + test::ShellQuote(image) +
               " --progress=json --wait 0 --port /dev/orvan-test-no-such-port");
  EXPECT_EQ(run.exitCode, 5) << run.err;
  const std::vector<Json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 1U) << run.out;
  EXPECT_EQ(lines[0].at("event"), "result");
  EXPECT_EQ(lines[0].at("result"), "not_detected");
  EXPECT_EQ(lines[0].at("image"), dir.File("image-\xEF\xBF\xBD.bin"));

  const test::CommandRun bogus =
      test::RunCommand(dir, test::ShellQuote(ORVAN_FWUPDATE_EXE) + " update " +
                                test::ShellQuote(image) + " --progress=bars");
  EXPECT_EQ(bogus.exitCode, 2);
}

}  // namespace
}  // namespace orvan
