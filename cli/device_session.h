// One device of `update-all`: a DeviceUpdate pinned to one port (every port search of its
// detection, its version queries and its phases tries that port alone), with its own views,
// on a thread of its own: it waits for the device on that port until the watch ends, then
// updates it as `update` would and reports it. From the search that finds the device to the
// end of its run the session holds its port (PortHold), so that no other program (another
// tool, the dialog) talks to the device between the phases; a port that another program holds
// is not taken: the session reports it in use and never writes to it.
//
// Threading: Start() and Join() on the watching thread, RequestStop() on any; the session's
// thread does the rest.
// What sessions share is read only (the options, the image's check and bytes) or thread-safe
// (the board, the JSON lines, the standard streams).
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "device_update.h"
#include "progress_board.h"
#include "progress_events.h"
#include "update_all_report.h"
#include "update_progress.h"
#include "update_view.h"

namespace orvan::cli {

// Where the sessions report: the board on a terminal (else lines on standard error), and the
// JSON lines of --progress=json on standard output.
struct SessionOutputs {
  const UpdateOptions& options;
  ProgressBoard* board;  // nullptr: no terminal, or --progress=json
  JsonLines& lines;
};

class DeviceSession {
 public:
  DeviceSession(std::string port, const ImageCheck& image, SessionOutputs outputs);
  ~DeviceSession();  // Join()
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  void Start(std::chrono::steady_clock::time_point watchEnd);
  void Join();
  // From any thread: the wait for the device ends, a run stops at its next safe point.
  void RequestStop() { device_.State().RequestStop(); }

  // After Join(): the device's record when it answered, or the port's when another program
  // holds it (result "port_in_use", no versions).
  const std::optional<DeviceRecord>& Record() const { return record_; }
  // After Join(), when no device answered: the port refused us for lack of rights or is no
  // serial port.
  const std::optional<std::string>& PortProblem() const { return portProblem_; }

 private:
  void Main(std::chrono::steady_clock::time_point watchEnd);

  const std::string port_;
  SessionOutputs outputs_;
  DeviceUpdate device_;
  std::unique_ptr<ProgressOutput> output_;  // the device's line on the board, or its lines
  ProgressDisplay display_;
  UpdateView updateView_;
  ProgressEvents events_;
  std::thread thread_;
  std::optional<DeviceRecord> record_;
  std::optional<std::string> portProblem_;
};

}  // namespace orvan::cli
