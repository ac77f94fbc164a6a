/*
 * Turns the finished rows of an all-devices update into text and one exit code. Each row carries
 * its port, the versions read before and after, and an outcome. An absent "before" marks a device
 * that was never run, so both the single line and the table leave out its time. The functions only
 * read the rows they are given and keep no state between calls.
 */
#include "update_all_report.h"

#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "image/image_format.h"
#include "protocol/texts.h"
#include "protocol/version_text.h"

namespace orvan::cli {

namespace {

// A version that was not read and digits that VersionText turns down give the same text, so the
// reader cannot tell the two apart.
std::string Label(const std::string& digits) {
  return digits == kVersionNotRead ? std::string(text::kNoVersion)
                                   : VersionText(digits).value_or(std::string(text::kNoVersion));
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

}  // namespace

DeviceVersions DeviceVersions::Of(const DeviceInfo& device) {
  DeviceVersions versions;
  versions.model = std::string(!device.modelCode                     ? text::kNoModel
                               : *device.modelCode == kAuloModelCode ? text::kAuloModel
                                                                     : text::kUnknownModel);
  versions.main = Label(device.main);
  versions.sub = Label(device.sub);
  versions.gps = Label(device.gps);
  return versions;
}

std::string DeviceVersions::Text() const {
  return main + "/" + sub + "/" + gps;
}

// With 12.34 seconds, the message "  Update failed!\r\nTry again" and the note "x" give "Update
// failed! (12.3 s); x".
std::string ResultLine(const DeviceRow& record) {
  std::string line;
  if (record.before) {
    line = record.outcome.message.value_or(record.outcome.result);
    // The failure text spans lines: its first line says it.
    line = line.substr(0, line.find_first_of("\r\n"));
    const auto begin = line.find_first_not_of(' ');
    // A first line that is empty or all spaces falls back to the result name, so the time never
    // stands alone.
    line = begin == std::string::npos ? record.outcome.result : line.substr(begin);
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    line += " (" + Seconds(record.seconds) + ")";
  }
  for (const std::string& note : record.outcome.notes) {
    line += (line.empty() ? "" : "; ") + note;
  }
  // Still empty only when there was neither a run nor a note.
  return line.empty() ? record.outcome.result : line;
}

std::string ResultTable(const std::vector<DeviceRow>& records) {
  std::vector<std::vector<std::string>> rows = {
      {"PORT", "MODEL", "BEFORE (Main/Sub/GPS)", "AFTER", "RESULT", "TIME"}};
  for (const DeviceRow& record : records) {
    rows.push_back({record.port, record.before ? record.before->model : "-",
                    record.before ? record.before->Text() : "-",
                    record.after ? record.after->Text() : "-", record.outcome.result,
                    record.before ? Seconds(record.seconds) : "-"});
  }
  // Sized from the heading row: a row with more cells than that would index past the end.
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  std::string table;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::string cell = row[i];
      // The last column is not padded, so lines get no trailing spaces. A column whose longest
      // cell has 5 characters is filled to 7.
      if (i + 1 < row.size()) {
        cell.resize(widths[i] + 2, ' ');
      }
      line += cell;
    }
    table += line + "\n";
  }
  return table;
}

int UpdateAllExitCode(const std::vector<DeviceRow>& records) {
  // Must come first, as front() on an empty vector is undefined.
  if (records.empty()) {
    return kExitNotDetected;
  }
  const int first = records.front().outcome.exitCode;
  const bool allAlike = std::all_of(records.begin(), records.end(), [first](const auto& record) {
    return record.outcome.exitCode == first;
  });
  // Codes 6 and 6 give 6, while 0 and 6 give kExitUpdateFailed.
  return allAlike ? first : kExitUpdateFailed;
}

}  // namespace orvan::cli
