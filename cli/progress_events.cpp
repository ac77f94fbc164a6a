#include "progress_events.h"

#include "json_text.h"
#include "ui/controls.h"
#include "ui/texts.h"
#include "update/update_thread.h"

namespace orvan::cli {

namespace {

// The phase's section for programs, beside the status text the dialog shows: the part's name
// as the result's "sent" list spells it.
std::string_view SectionOf(std::string_view phase) {
  if (phase == text::kStatusMain) {
    return PartName(Section::Main);
  }
  if (phase == text::kStatusSub) {
    return PartName(Section::Sub);
  }
  if (phase == text::kStatusGps) {
    return PartName(Section::Gps);
  }
  if (phase == text::kStatusSound) {
    return kSoundPartName;
  }
  return "";
}

const char* OutcomeOf(std::string_view message) {
  if (message == text::kUpdateCompleted) {
    return "completed";
  }
  if (message == text::kUpdateFailed) {
    return "failed";
  }
  if (message == text::kFileIncorrect) {
    return "file_incorrect";
  }
  return "ended";
}

}  // namespace

void JsonLines::Write(const nlohmann::ordered_json& object) {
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
    if (!phase_.empty() && result != fields.end() && result->is_string()) {
      EndPhase(result->get_ref<const std::string&>().c_str());
    }
    event = Event("result");
  }
  for (const auto& [key, value] : fields.items()) {
    if (!event.contains(key)) {
      event[key] = value;
    }
  }
  lines_.Write(event);
}

void ProgressEvents::StartPhase(std::string_view name) {
  phase_.assign(name);
  statusCleared_ = false;
  bytesSent_ = 0;
  lastReported_ = position_;
  nlohmann::ordered_json event = Event("phase_start");
  event["phase"] = phase_;
  event["section"] = SectionOf(phase_);
  event["position"] = position_;
  event["range"] = {low_, high_};
  lines_.Write(event);
}

void ProgressEvents::EndPhase(const char* outcome) {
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

void ProgressEvents::SetControlText(int control, std::string_view text) {
  inner_.SetControlText(control, text);
  if (control != ctl::kStatusLine) {
    return;
  }
  std::lock_guard lock(mutex_);
  if (text.empty()) {
    statusCleared_ = true;  // the end of the run: its message follows
    return;
  }
  EndPhase("done");
  StartPhase(text);
}

void ProgressEvents::EnableControl(int control, bool enabled) {
  inner_.EnableControl(control, enabled);
}

void ProgressEvents::SetProgressRange(std::int32_t low, std::int32_t high) {
  inner_.SetProgressRange(low, high);
  std::lock_guard lock(mutex_);
  low_ = low;
  high_ = high;
}

void ProgressEvents::SetProgressPos(std::int32_t position) {
  inner_.SetProgressPos(position);
  std::lock_guard lock(mutex_);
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

void ProgressEvents::EnableCloseCommand(bool enabled) {
  inner_.EnableCloseCommand(enabled);
}

void ProgressEvents::ShowMessage(std::string_view text, MessageIcon icon) {
  {
    std::lock_guard lock(mutex_);
    EndPhase(OutcomeOf(text));
  }
  inner_.ShowMessage(text, icon);
}

void ProgressEvents::OnBytes(Direction direction, const std::uint8_t* bytes, std::size_t count,
                             std::uint32_t tick) {
  if (direction == Direction::Sent) {
    std::lock_guard lock(mutex_);
    bytesSent_ += count;
  }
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
