#include "device_output.h"

#include "serial/port_holders.h"

namespace orvan::cli {

namespace {

std::unique_ptr<ProgressOutput> OutputFor(const std::string& port, ProgressBoard* board) {
  if (board != nullptr) {
    return std::make_unique<BoardRow>(*board, port);
  }
  return std::make_unique<PrefixedLines>(stderr, port);
}

}  // namespace

DeviceProgress::DeviceProgress(const std::string& port, SessionOutputs outputs)
    : output_(OutputFor(port, outputs.board)),
      display_(*output_, outputs.board != nullptr),
      text_(outputs.options.ProgressAsJson() ? nullptr : &display_),
      events_(outputs.lines) {
  events_.SetPort(port);
}

DeviceOutput::DeviceOutput(std::string port, SessionOutputs outputs)
    : DeviceProgress(port, outputs),
      ForwardingObserver(outputs.options.ProgressAsJson() ? static_cast<EngineEvents&>(events_)
                                                          : text_),
      port_(std::move(port)),
      outputs_(outputs) {}

void DeviceOutput::OnPortsInUse(const std::vector<std::string>& ports) {
  // Once per change: a port that another program probes for a moment costs two lines.
  const std::string text = PortsInUseText(ports);
  output_->Line(ports.empty() ? std::string("free again: waiting for the device")
                              : "waiting: " + text.substr(0, text.find('\n')));
}

void DeviceOutput::OnDeviceFound(const DeviceInfo& device) {
  if (outputs_.station != nullptr) {
    outputs_.station->RunStarted();
  }
  const DeviceVersions before = DeviceVersions::Of(device);
  output_->Line("Device detected: " + before.model + ", Main " + before.main + ", Sub " +
                before.sub + ", GPS " + before.gps);
}

void DeviceOutput::OnDeviceEnded(const DeviceRecord& record) {
  const UpdateOptions& options = outputs_.options;
  // A device that never answered (and whose port no other program held) has no row.
  if (!record.Detected() && record.wait.portsInUse.empty()) {
    return;
  }
  DeviceRow row;
  row.port = port_;
  row.outcome = OutcomeOf(record, options);
  if (record.Detected()) {
    row.before = DeviceVersions::Of(*record.before);
    row.seconds = record.seconds;
    if (record.after) {
      row.after = DeviceVersions::Of(*record.after);
    }
    text_.FinishProgress();
  }
  // The device's one line (its line on the board) also says each version after the run that is
  // not the image's.
  std::string line = ResultLine(row);
  if (outputs_.image != nullptr) {
    for (const std::string& mismatch : MismatchLines(record, *outputs_.image)) {
      line += "; " + mismatch;
    }
  }
  output_->Line(line);
  if (outputs_.log != nullptr) {
    outputs_.log->Write(record, row.outcome);
  }
  if (options.ProgressAsJson()) {
    events_.WriteResult(ResultJson(row.outcome, options, port_));
  }
  if (outputs_.station != nullptr) {
    outputs_.station->RunEnded(row, record.Detected());
  }
  row_ = std::move(row);
}

}  // namespace orvan::cli
