#include "device_session.h"

#include "serial/serial_port.h"

namespace orvan::cli {

namespace {

std::unique_ptr<ProgressOutput> OutputFor(const std::string& port, ProgressBoard* board) {
  if (board != nullptr) {
    return std::make_unique<BoardRow>(*board, port);
  }
  return std::make_unique<PrefixedLines>(stderr, port);
}

}  // namespace

DeviceSession::DeviceSession(std::string port, const ImageCheck& image, SessionOutputs outputs)
    : port_(std::move(port)),
      outputs_(outputs),
      device_(outputs.options, image, {port_}),
      output_(OutputFor(port_, outputs.board)),
      display_(*output_, outputs.board != nullptr),
      updateView_(outputs.options.ProgressAsJson() ? nullptr : &display_,
                  outputs.options.overwrite),
      events_(updateView_, outputs.lines) {
  events_.SetPort(port_);
  if (outputs.options.ProgressAsJson()) {
    device_.State().port.SetTrace(&events_);  // counts the bytes sent
  }
}

DeviceSession::~DeviceSession() {
  Join();
  // The events are destroyed before the device (declared after it): a port still open would
  // report its close to them.
  device_.State().port.SetTrace(nullptr);
}

void DeviceSession::Start(std::chrono::steady_clock::time_point watchEnd) {
  thread_ = std::thread([this, watchEnd] { Main(watchEnd); });
}

void DeviceSession::Join() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

void DeviceSession::Main(std::chrono::steady_clock::time_point watchEnd) {
  const UpdateOptions& options = outputs_.options;
  View& view = options.ProgressAsJson() ? static_cast<View&>(events_) : updateView_;
  // As `update` holds its port: from the search that finds the device to the end of the run.
  PortHold hold(device_.State().port);
  const DeviceWaitResult wait = device_.WaitForDevice(view, watchEnd);
  DeviceRecord record;
  record.port = port_;
  if (!wait.portsInUse.empty()) {
    // Another program may be talking to a device there: it is not disturbed.
    record.outcome = PortInUse(wait.portsInUse, options);
  } else if (!wait.detected) {
    portProblem_ = wait.portProblem;
    return;
  } else {
    record.before = DeviceVersions::Of(device_.State());
    output_->Line("Device detected: " + record.before->model + ", Main " + record.before->main +
                  ", Sub " + record.before->sub + ", GPS " + record.before->gps);

    const auto start = std::chrono::steady_clock::now();
    record.outcome = device_.Run(view);
    record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (record.outcome.result == "completed") {
      record.after = DeviceVersions::Of(device_.State());
    }
    updateView_.FinishProgress();
  }
  hold.End();
  output_->Line(ResultLine(record));
  if (options.ProgressAsJson()) {
    events_.WriteResult(ResultJson(record.outcome, options, port_));
  }
  record_ = std::move(record);
}

}  // namespace orvan::cli
