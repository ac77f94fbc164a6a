// The progress of update runs as JSON lines, for programs that drive the tool: one object per
// line on a stream while a run goes. ProgressEvents watches one run: it observes the run's
// events and is the ByteTrace of the run's port (counting the bytes sent, passing them on to
// another trace).
// Several runs at once (one per device) each get their own ProgressEvents with a "port" field,
// sharing one JsonLines so that their lines never mix.
//
// The events, each with "event" first and "port" next when one is set:
//   {"event":"phase_start","phase":"UI","section":"main","position":0,"range":[0,130]}
//   {"event":"progress","phase":"UI","position":14,"range":[0,130],"bytes_sent":2061}
//   {"event":"phase_end","phase":"UI","outcome":"done","position":129,"range":[0,130],...}
//   {"event":"port_wait","waiting_for":"python3 (pid 812)","message":"waiting for ..."}
// "phase" is the status text the dialog shows, "section" the part the phase sends; "bytes_sent"
// counts every byte written to the device since the phase began. A phase ends "done" when the next
// one starts, or with the run's outcome: "completed", "failed" or "file_incorrect"; a run stopped
// by a signal ends its phase "interrupted", just before its result.
//
// Threading: the detection and update threads call it one after the other, the port's thread
// calls the trace; a mutex keeps it consistent.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "protocol/engine_events.h"
#include "serial/byte_trace.h"

namespace orvan::cli {

// Whole JSON objects, one per line, from any thread.
class JsonLines {
 public:
  explicit JsonLines(std::FILE* out) : out_(out) {}
  void Write(const nlohmann::ordered_json& object);

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

class ProgressEvents : public EngineEvents, public ByteTrace {
 public:
  explicit ProgressEvents(JsonLines& lines) : lines_(lines) {}

  void SetPort(std::optional<std::string> port);
  void SetNextTrace(ByteTrace* next) { next_ = next; }
  // {"event":"result", ...fields}: the run's result as the command's --json prints it.
  void WriteResult(const nlohmann::ordered_json& fields);

  void OnRunStarting() override;
  void OnProgressRange(std::int32_t low, std::int32_t high) override;
  void OnProgress(std::int32_t position) override;
  void OnPhaseStarted(RunPhase phase) override;
  void OnPhasesOver() override;
  void OnPortWait(std::string_view port, std::string_view heldBy) override;
  void OnRunResult(RunResult result, std::string_view message,
                   const std::optional<RunFailure>& failure) override;

  void OnBytes(Direction direction, const std::uint8_t* bytes, std::size_t count,
               std::uint32_t tick) override;
  void OnOpen(const char* name, std::uint32_t baud, LinkResult result, std::uint32_t tick) override;
  void OnClose(std::uint32_t tick) override;

 private:
  nlohmann::ordered_json Event(const char* name) const;  // "event", then "port" if set
  void StartPhase(RunPhase phase);
  void EndPhase(const char* outcome);
  void Position(std::int32_t position);

  JsonLines& lines_;
  ByteTrace* next_ = nullptr;

  std::mutex mutex_;
  std::optional<std::string> port_;
  std::string phase_;           // the phase's status text; empty: no phase open
  std::string section_;         // the part the phase sends
  bool statusCleared_ = false;  // the run is ending: its message gives the outcome
  std::int32_t low_ = 0, high_ = 100, position_ = 0;
  std::optional<std::int32_t> lastReported_;
  std::uint64_t bytesSent_ = 0;
};

}  // namespace orvan::cli
