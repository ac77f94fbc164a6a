// The record a device run leaves in the --log file: what each kind of end fills in and leaves
// null, whether the versions after the run are the image's (only for the parts sent), the time
// in UTC, and a path that is not UTF-8 kept in its bytes.
#include "log_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "json_text.h"

namespace orvan::cli {
namespace {

using Json = nlohmann::ordered_json;

// The image the records are checked against. Main, Sub and GPS carry "105" and the sound data "7",
// so a device that reads back "105" matches, while "104" or "100" does not. The eleven bytes count
// only by their number, which comes back as image_size.
CheckedImage Image(std::string path = "fw.bin") {
  CheckedImage image;
  image.path = std::move(path);
  image.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(11));
  image.sha256 = std::string(64, 'a');
  image.check.opened = image.check.valid = true;
  image.check.fileModel = 3;
  image.check.fileMainVersion = image.check.fileSubVersion = image.check.fileGpsVersion = "105";
  image.check.fileSoundVersion = "7";
  return image;
}

// The three versions go in the order Main, Sub, GPS; all are strings, so swapped arguments would
// still compile. No sound version is given.
DeviceInfo Versions(std::string main, std::string sub, std::string gps) {
  return {"/dev/ttyUSB0",  kAuloModelCode, std::uint8_t{3},
          std::move(main), std::move(sub), std::move(gps)};
}

// A run that ended so: `sent` went to the device, `after` is what the closing query read.
DeviceRecord Ran(RunResult result, PartSet sent, std::optional<DeviceInfo> after = std::nullopt) {
  DeviceRecord record;
  record.port = "/dev/ttyUSB0";
  record.wait.detected = true;
  // Every part starts at 100, not the image's 105, so a case whose closing query still reads 100
  // shows a part that kept its old version.
  record.before = Versions("100", "100", "100");
  UpdateReport report;
  report.result = result;
  report.sent = sent;
  record.run = report;
  record.after = std::move(after);
  // 5.25 has an exact binary form, so the tests can compare the recorded seconds for equality.
  record.seconds = 5.25;
  return record;
}

Outcome OutcomeOf(const DeviceRecord& record, std::string result) {
  Outcome outcome;
  outcome.result = std::move(result);
  // A record without a run has no sent parts to copy; reading through the empty optional would be
  // undefined.
  if (record.run) {
    outcome.sent = record.run->sent;
  }
  return outcome;
}

Json Record(const DeviceRecord& record, const Outcome& outcome, const CheckedImage& image,
            std::optional<PortDescription> port = std::nullopt) {
  const LogContext context{"update-all", "bench-pc", image, false};
  // A fixed end time with a known text: 367089 ms is 6 min 7.089 s, so midnight plus 5 h gives
  // 05:06:07.089. The single-digit fields and the 89 in the milliseconds show that zeros are
  // padded in.
  const auto ended = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} +
                     std::chrono::hours{5} + std::chrono::milliseconds{367089};
  return LogRecordJson(context, {record, outcome, std::move(port), ended});
}

// Runs every kind of end through the same checks. Which fields must be null is worked out from the
// record itself (its run, after, port and detection), so a new case states only its result and its
// match value.
TEST(LogRecord, EachEndFillsInWhatItKnows) {
  const PartSet all = {Part::Main, Part::Sub, Part::Gps, Part::Sound};
  // Left at its defaults, with no port, detection or run: port, before, model, after and seconds
  // must be null and sent an empty array.
  DeviceRecord notDetected;
  DeviceRecord portInUse;
  portInUse.port = "/dev/ttyUSB0";
  portInUse.wait.portsInUse = {"/dev/ttyUSB0"};
  struct Case {
    const char* name;
    DeviceRecord record;
    const char* result;
    // Three values: true when no sent part is known to differ, false when one was read and
    // differs, null when the answer is not known.
    Json match;  // versions_match_image
  };
  // A version of "0" stands for one not read. With every part sent, 105/105/0 gives null because
  // GPS could still differ, but 105/104/0 gives false, since Sub alone settles it. With only Sub
  // and GPS sent, 100/105/105 gives true: the old Main version does not count.
  const Case cases[] = {
      {"completed, the versions after are the image's",
       Ran(RunResult::Completed, all, Versions("105", "105", "105")), "completed", true},
      {"completed, Sub after is not the image's",
       Ran(RunResult::Completed, all, Versions("105", "104", "105")), "completed", false},
      {"completed, the closing query read no GPS version: not known",
       Ran(RunResult::Completed, all, Versions("105", "105", "0")), "completed", nullptr},
      {"completed, GPS not read but Sub read and not the image's",
       Ran(RunResult::Completed, all, Versions("105", "104", "0")), "completed", false},
      {"completed, Main not sent (the device had it): its version is not compared",
       Ran(RunResult::Completed, {Part::Sub, Part::Gps}, Versions("100", "105", "105")),
       "completed", true},
      {"completed, only the sound data sent: the closing query does not read its version",
       Ran(RunResult::Completed, {Part::Sound}, Versions("100", "100", "100")), "completed", true},
      {"failed: no closing query", Ran(RunResult::Failed, {Part::Main}), "failed", nullptr},
      {"port in use: no run", portInUse, "port_in_use", nullptr},
      {"not detected: no run", notDetected, "not_detected", nullptr},
  };
  const CheckedImage image = Image();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json record = Record(c.record, OutcomeOf(c.record, c.result), image);
    EXPECT_EQ(record["result"], c.result);
    EXPECT_EQ(record["versions_match_image"], c.match);
    EXPECT_EQ(record["time"], "2026-03-04T05:06:07.089Z");
    EXPECT_EQ(record["image_size"], 11);
    EXPECT_EQ(record["image_versions"],
              Json({{"main", "105"}, {"sub", "105"}, {"gps", "105"}, {"sound", "7"}}));
    const bool ran = c.record.run.has_value();
    EXPECT_EQ(record["before"].is_null(), !c.record.Detected());
    EXPECT_EQ(record["model"], c.record.Detected() ? Json("Aulo") : Json(nullptr));
    EXPECT_EQ(record["after"].is_null(), !c.record.after.has_value());
    EXPECT_EQ(record["seconds"], ran ? Json(5.25) : Json(nullptr));
    // Without a run the list is empty rather than null, unlike seconds, so a reader of the log can
    // go through it in either case.
    EXPECT_EQ(record["sent"], ran ? Json(PartNames(c.record.run->sent)) : Json::array());
    EXPECT_EQ(record["port"], c.record.port.empty() ? Json(nullptr) : Json(c.record.port));
  }
}

TEST(LogRecord, AVersionNotReadIsNullAndAFailureSaysWhere) {
  const CheckedImage image = Image();
  // The "0" for GPS must become null in the record, while the versions that were read stay as
  // their strings.
  const DeviceRecord completed =
      Ran(RunResult::Completed, {Part::Gps}, Versions("105", "105", "0"));
  EXPECT_EQ(Record(completed, OutcomeOf(completed, "completed"), image)["after"],
            Json({{"main", "105"}, {"sub", "105"}, {"gps", nullptr}}));

  const DeviceRecord failed = Ran(RunResult::Failed, {Part::Main, Part::Sub});
  Outcome outcome = OutcomeOf(failed, "failed");
  // The failure came while waiting for ready, with no block number to give, so block must be
  // present as null and not left out.
  outcome.failure =
      RunFailure{RunPhase::Of(Section::Sub), FailedStep::Ready, std::nullopt, DeviceDid::NoAnswer};
  EXPECT_EQ(
      Record(failed, outcome, image)["failure"],
      Json({{"phase", "sub"}, {"step", "ready"}, {"block", nullptr}, {"device", "no_answer"}}));
}

// A station's log is searched by the adapter's identity (jq '.port_info.usb.serial_number'), so
// each of its strings must land under its own name.
TEST(LogRecord, AUsbAdaptersIdentityIsRecordedUnderItsNames) {
  const DeviceRecord record = Ran(RunResult::Completed, {}, Versions("100", "100", "100"));
  PortDescription adapter;
  adapter.name = "/dev/ttyUSB0";
  adapter.driver = "ftdi_sio";
  // The fields are filled by position, and the six strings expected below all differ, so two of
  // them swapped on the way into the record would fail the comparison. Key order counts as well,
  // because the JSON type keeps its objects ordered.
  adapter.usb = UsbIdentity{"0403", "6001", "FTDI", "FT232R USB UART", "A10K3XYZ", "00", ""};
  EXPECT_EQ(Record(record, OutcomeOf(record, "completed"), Image(), adapter)["port_info"],
            Json({{"driver", "ftdi_sio"},
                  {"note", nullptr},
                  {"usb",
                   {{"vendor_id", "0403"},
                    {"product_id", "6001"},
                    {"manufacturer", "FTDI"},
                    {"product", "FT232R USB UART"},
                    {"serial_number", "A10K3XYZ"},
                    {"interface", "00"}}}}));
}

TEST(LogRecord, ALineStaysValidJsonForAnyPathBytes) {
  // The byte 0xff never occurs in valid UTF-8. The escape ends at the dot only because a dot is no
  // hex digit; a letter from a to f straight after it would be read as part of the escape.
  const CheckedImage image = Image("/tmp/fw-\xff.bin");
  const DeviceRecord record = Ran(RunResult::Completed, {}, Versions("100", "100", "100"));
  const std::string line = JsonText(Record(record, OutcomeOf(record, "completed"), image));
  // The log holds one record per line, so a line break inside the text would split a record in
  // two.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
  // reports together with the line itself.
  const auto parsed = nlohmann::json::parse(line, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << line;
  // The path byte by byte: 2f746d702f is "/tmp/", 66772d is "fw-", ff is the odd byte and 2e62696e
  // is ".bin".
  EXPECT_EQ(parsed["image_hex"], "2f746d702f66772dff2e62696e");
}

TEST(LogRecord, MismatchLineNamesThePartAndBothVersions) {
  // The version digits are shown with a point before the last two, so "104" reads 1.04. A "0" must
  // not be shown as a version: it gets the sentence that says nothing was read.
  EXPECT_EQ(MismatchLine({Part::Sub, "104", "105"}),
            "after the update the device reports Sub 1.04, the image has 1.05");
  EXPECT_EQ(MismatchLine({Part::Gps, "0", "105"}),
            "after the update the closing version query read no GPS version: it is not "
            "confirmed to be the image's 1.05");
}

}  // namespace
}  // namespace orvan::cli
