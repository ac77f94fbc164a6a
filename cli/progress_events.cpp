/*
 * Turns the events of an update run into JSON lines. A phase opens in OnPhaseStarted and is closed
 * by the next phase, by OnRunResult, or by WriteResult when the run was interrupted; a non-empty
 * phase_ marks it as open. Event, StartPhase and EndPhase expect mutex_ to be held by their
 * caller. Where a line is written under it, the lock of JsonLines is taken second, and that order
 * must be kept.
 */
#include "progress_events.h"

#include "json_text.h"
#include "result_names.h"
#include "update/update_report.h"
#include "update_progress.h"

namespace orvan::cli {

namespace {

// The phase's end with the run's result, as the JSON lines name it.
const char* OutcomeOf(RunResult result) {
  // There is no default case, so a compiler that checks enum switches can point out a RunResult
  // added without a case.
  switch (result) {
    case RunResult::Completed:
    case RunResult::Failed:
    case RunResult::FileIncorrect:
      // The names in kResultNames view string literals, so data() ends with a null character.
      return NameOf(result).json.data();
    case RunResult::FileOpenFailed:
    case RunResult::ModelMismatch:
    case RunResult::SignatureInvalid:
    case RunResult::NotDetected:
    case RunResult::PortInUse:
    case RunResult::Interrupted:
      break;
  }
  return "ended";
}

}  // namespace

void JsonLines::Write(const nlohmann::ordered_json& object) {
  // The text is built before the lock is taken, so threads sharing the stream wait only for the
  // write itself.
  const std::string line = JsonText(object);
  std::lock_guard lock(mutex_);
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

void ProgressEvents::SetPort(std::optional<std::string> port) {
  std::lock_guard lock(mutex_);
  port_ = std::move(port);
}

nlohmann::ordered_json ProgressEvents::Event(const char* name) const {
  nlohmann::ordered_json event;
  event["event"] = name;
  if (port_) {
    event["port"] = *port_;
  }
  return event;
}

void ProgressEvents::WriteResult(const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json event;
  {
    std::lock_guard lock(mutex_);
    // A run that ends without a message (an interrupted one) leaves its phase open: it ends
    // with the result.
    const auto result = fields.find("result");
    // After OnRunResult has closed the phase, phase_ is empty and no second phase_end is written.
    // With a phase still open and the result "interrupted", a phase_end with that outcome comes
    // first.
    if (!phase_.empty() && result != fields.end() && result->is_string()) {
      EndPhase(result->get_ref<const std::string&>().c_str());
    }
    event = Event("result");
  }
  for (const auto& [key, value] : fields.items()) {
    // Members already set by Event win: a "port" in the fields does not replace the one given to
    // SetPort.
    if (!event.contains(key)) {
      event[key] = value;
    }
  }
  lines_.Write(event);
}

void ProgressEvents::StartPhase(RunPhase phase) {
  phase_.assign(PhaseStatusText(phase));
  section_.assign(PartName(PartOf(phase)));
  statusCleared_ = false;
  bytesSent_ = 0;
  // phase_start already carries this position, so the same one is not repeated as progress: after
  // a start at 14, another 14 writes nothing and 15 writes a line.
  lastReported_ = position_;
  nlohmann::ordered_json event = Event("phase_start");
  event["phase"] = phase_;
  event["section"] = section_;
  event["position"] = position_;
  event["range"] = {low_, high_};
  lines_.Write(event);
}

void ProgressEvents::EndPhase(const char* outcome) {
  // This happens at a run's first phase, and when a result comes with no phase open.
  if (phase_.empty()) {
    return;
  }
  nlohmann::ordered_json event = Event("phase_end");
  event["phase"] = phase_;
  event["outcome"] = outcome;
  event["position"] = position_;
  event["range"] = {low_, high_};
  event["bytes_sent"] = bytesSent_;
  lines_.Write(event);
  phase_.clear();
}

void ProgressEvents::OnPhaseStarted(RunPhase phase) {
  std::lock_guard lock(mutex_);
  EndPhase("done");
  StartPhase(phase);
}

void ProgressEvents::OnPortWait(std::string_view port, std::string_view heldBy) {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json event = Event("port_wait");
  event["waiting_for"] = std::string(heldBy);
  event["message"] = PortWaitText(port, heldBy);
  lines_.Write(event);
}

void ProgressEvents::OnPhasesOver() {
  std::lock_guard lock(mutex_);
  statusCleared_ = true;  // the end of the run: its result follows
}

void ProgressEvents::OnProgressRange(std::int32_t low, std::int32_t high) {
  std::lock_guard lock(mutex_);
  low_ = low;
  high_ = high;
}

void ProgressEvents::OnRunStarting() {
  Position(0);
}

void ProgressEvents::OnProgress(std::int32_t position) {
  Position(position);
}

void ProgressEvents::Position(std::int32_t position) {
  std::lock_guard lock(mutex_);
  // Stored even when no line follows, so that phase_end and the next phase_start give the latest
  // position.
  position_ = position;
  // After the status line is cleared the bar shows the outcome, which phase_end carries.
  if (phase_.empty() || statusCleared_ || lastReported_ == position) {
    return;
  }
  lastReported_ = position;
  nlohmann::ordered_json event = Event("progress");
  event["phase"] = phase_;
  event["position"] = position_;
  event["range"] = {low_, high_};
  event["bytes_sent"] = bytesSent_;
  lines_.Write(event);
}

void ProgressEvents::OnRunResult(RunResult result, std::string_view /*message*/,
                                 const std::optional<RunFailure>& /*failure*/) {
  // An interrupted run leaves its phase open: it ends with the command's result line.
  if (result == RunResult::Interrupted) {
    return;
  }
  std::lock_guard lock(mutex_);
  EndPhase(OutcomeOf(result));
}

void ProgressEvents::OnBytes(Direction direction, const std::uint8_t* bytes, std::size_t count,
                             std::uint32_t tick) {
  if (direction == Direction::Sent) {
    std::lock_guard lock(mutex_);
    bytesSent_ += count;
  }
  // The other trace is called outside the mutex. next_ is read without it too, so SetNextTrace
  // must come before the port is traced.
  if (next_ != nullptr) {
    next_->OnBytes(direction, bytes, count, tick);
  }
}

void ProgressEvents::OnOpen(const char* name, std::uint32_t baud, LinkResult result,
                            std::uint32_t tick) {
  if (next_ != nullptr) {
    next_->OnOpen(name, baud, result, tick);
  }
}

void ProgressEvents::OnClose(std::uint32_t tick) {
  if (next_ != nullptr) {
    next_->OnClose(tick);
  }
}

}  // namespace orvan::cli
