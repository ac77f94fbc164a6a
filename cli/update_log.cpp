/*
 * Connects the log option to the file that run records are appended to. The option's path goes to
 * OpenLogFile, which yields an open file, no file, or a failure the caller must stop on. An open
 * file is then handed to UpdateLog, which owns it and adds one JSON line per Write. Details common
 * to all runs are gathered once at construction, the rest at each Write.
 */
#include "update_log.h"

#include <cstdio>
#include <utility>

#include "json_text.h"
#include "worker/host_name.h"

namespace orvan::cli {

void AddLogOption(CLI::App& command, std::string& path) {
  command
      .add_option("--log", path,
                  std::string("append one JSON line per device run to FILE (created when "
                              "missing): one for the result\nof `update`, one for each row of "
                              "`update-all`'s table. Each holds the UTC time, host, tool\n"
                              "version, port (with its USB ids where the system gives them), "
                              "image path, size and\nSHA-256, model, the device's versions "
                              "before and after, the image's, the parts sent,\nthe result, "
                              "where a failure happened, versions_match_image and the time "
                              "taken.\nEach line goes in one write under a lock of the file "
                              "and is on the disk before the\ncommand goes on: several "
                              "processes may share the file. FILE must be a regular file\n(a "
                              "FIFO or a folder is refused: exit 2, before any device is "
                              "touched). ") +
                      kJsonTextHelp)
      ->type_name("FILE")
      ->check(CLI::Validator(
          [](std::string& value) {
            // For CLI11 an empty return means the value is accepted. An empty name must be refused
            // here, because OpenLogFile takes an empty path to mean that no log was asked for.
            return value.empty() ? std::string("the log file's name is empty") : std::string();
          },
          ""));
}

bool OpenLogFile(const std::string& path, std::unique_ptr<AppendLog>& file) {
  if (path.empty()) {
    // Success with the pointer left untouched: callers test the pointer, not the return value, to
    // learn whether to log.
    return true;
  }
  std::string error;
  file = AppendLog::Open(path, &error);
  if (file == nullptr) {
    std::fprintf(stderr, "orvan-fwupdate: cannot open log file \"%s\": %s\n", path.c_str(),
                 error.c_str());
    return false;
  }
  return true;
}

// The file must not be null, since Write uses it unchecked.
UpdateLog::UpdateLog(std::unique_ptr<AppendLog> file, std::string command,
                     const CheckedImage& image, bool overwrite)
    : file_(std::move(file)), context_{std::move(command), HostName(), image, overwrite} {}

// Everything built here is local and context_ is const, so concurrent calls meet only in Append.
void UpdateLog::Write(const DeviceRecord& record, const Outcome& outcome) {
  std::optional<PortDescription> port;
  if (!record.port.empty()) {
    port = DescribeNamedPort(record.port);
  }
  // The end time is taken now, so call this as soon as the run ends.
  const LogRun run{record, outcome, std::move(port), std::chrono::system_clock::now()};
  // The newline is part of the same string, so record and line end go out in one Append.
  const std::string line = JsonText(LogRecordJson(context_, run)) + "\n";
  std::string error;
  if (!file_->Append(line, &error)) {
    std::fprintf(stderr, "orvan-fwupdate: the record of %s is not in log file \"%s\": %s\n",
                 record.port.empty() ? "the run" : record.port.c_str(), file_->Path().c_str(),
                 error.c_str());
  }
}

}  // namespace orvan::cli
