// The log that `update --log FILE` and `update-all --log FILE` append to: one JSON line per
// device run that ended (log_record.h), each in one write under the file's lock and on the
// disk before the command goes on (worker/append_log.h), so lines of several devices and of
// several processes never mix and a killed run leaves only whole lines.
//
// Threading: Write may be called from every device's worker thread at once.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "log_record.h"
#include "update_outcome.h"
#include "worker/append_log.h"

namespace orvan::cli {

// --log FILE of `update` and `update-all`.
void AddLogOption(CLI::App& command, std::string& path);

// Opens the file --log names (nothing when there is none), before the image is read and any
// device touched; false when it cannot be appended to, said on standard error (a usage error).
bool OpenLogFile(const std::string& path, std::unique_ptr<AppendLog>& file);

class UpdateLog {
 public:
  UpdateLog(std::unique_ptr<AppendLog> file, std::string command, const CheckedImage& image,
            bool overwrite);

  // The record of a device run that has ended. A record that cannot be written is said on
  // standard error; the run's result stays what it was.
  void Write(const DeviceRecord& record, const Outcome& outcome);

 private:
  std::unique_ptr<AppendLog> file_;
  const LogContext context_;
};

}  // namespace orvan::cli
