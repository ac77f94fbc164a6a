// What `update-all` shows of one device while its worker (worker/fleet_update.h) updates it: its
// line on the board on a terminal (else lines on standard error prefixed with its port), or its
// JSON lines with --progress=json; "Device detected: ..." when the device answers, and at the
// end the result line (and the JSON result line), which also names each version the closing
// query reads that is not the image's. Keeps the device's row for the final table; each row is
// a record of the --log file.
//
// Threading: the device's worker thread calls it; Row() after the worker has ended. What the
// outputs of several devices share (the board, the JSON lines, the standard streams) is
// thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "forwarding_observer.h"
#include "progress_board.h"
#include "progress_events.h"
#include "station_count.h"
#include "text_progress.h"
#include "update_all_report.h"
#include "update_log.h"
#include "update_progress.h"

namespace orvan::cli {

// Where the devices report: the board on a terminal (else lines on standard error), the JSON
// lines of --progress=json on standard output, and the --log file.
struct SessionOutputs {
  const UpdateOptions& options;
  ProgressBoard* board;  // nullptr: no terminal, or --progress=json
  JsonLines& lines;
  StationCount* station = nullptr;      // a station's count (--watch)
  const CheckedImage* image = nullptr;  // what the devices get: their versions after, to it
  UpdateLog* log = nullptr;             // nullptr: no --log
};

// The device's progress output: the bar (text) or the JSON lines, fed by the device's events.
class DeviceProgress {
 public:
  DeviceProgress(const std::string& port, SessionOutputs outputs);

 protected:
  std::unique_ptr<ProgressOutput> output_;  // the device's line on the board, or its lines
  ProgressDisplay display_;
  TextProgress text_;
  ProgressEvents events_;
};

class DeviceOutput : private DeviceProgress, public ForwardingObserver {
 public:
  DeviceOutput(std::string port, SessionOutputs outputs);

  // Counts the bytes sent for the JSON lines.
  ByteTrace* PortTrace() override { return outputs_.options.ProgressAsJson() ? &events_ : nullptr; }

  void OnDeviceFound(const DeviceInfo& device) override;
  void OnDeviceEnded(const DeviceRecord& record) override;
  void OnPortsInUse(const std::vector<std::string>& ports) override;

  // The device's row: it answered, or its port was in use by another program.
  const std::optional<DeviceRow>& Row() const { return row_; }

 private:
  const std::string port_;
  SessionOutputs outputs_;
  std::optional<DeviceRow> row_;
};

}  // namespace orvan::cli
