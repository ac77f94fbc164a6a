#include "fuzzed_device.h"

#include <algorithm>

#include "device_protocol.h"
#include "fault_plan.h"

namespace orvan::fuzz {

namespace {

using sim::FaultPoint;

// A wait may end one read attempt after its deadline (the deadline is tested before each).
constexpr std::uint64_t kOverrun = 100;
// The longest single wait of the tool: a sound block's answer.
constexpr std::uint64_t kLongestWait = 3000;
// A run longer than this on the fake clock hangs.
constexpr std::uint64_t kRunLimit = 20 * 60 * 1000;

}  // namespace

std::uint8_t EncodeDelay(std::uint32_t ms) {
  if (ms < 128) {
    return static_cast<std::uint8_t>(ms);
  }
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, 128 + (ms - 128) / 32));
}

std::uint32_t DecodeDelay(std::uint8_t byte) {
  return byte < 128 ? byte : (byte - 128U) * 32U + 128U;
}

FuzzedDevice::FuzzedDevice(test::FakeClock& clock, const sim::ExpectedImage& expected,
                           const std::uint8_t* records, std::size_t size, FindingHandler onFinding)
    : clock_(clock),
      records_(records),
      left_(size),
      onFinding_(onFinding),
      // The simulator's device as configured by default: model 3, versions 100.
      device_(clock, sim::SimConfig{}, expected, this, this) {
  clock_.SetWaitObserver([this] { CheckWaits(); });
}

void FuzzedDevice::Finding(const std::string& what) {
  onFinding_(what);
}

void FuzzedDevice::CheckWaits() {
  const std::uint64_t now = clock_.Now();
  if (now - lastAct_ > kLongestWait + kOverrun) {
    Finding("the tool waited " + std::to_string(now - lastAct_) +
            " ms without a word to the device; its longest wait is 3000 ms");
  }
  if (answerDeadline_ && now > *answerDeadline_) {
    Finding("the tool waited past its deadline for the device's " + answerPoint_);
  }
  if (now > kRunLimit) {
    Finding("the run went on for more than 20 minutes of the fake clock");
  }
}

sim::ScriptedAnswer FuzzedDevice::At(FaultPoint point, const std::string& command,
                                     const std::vector<std::uint8_t>& normal) {
  sim::ScriptedAnswer answer;
  answer.bytes = normal;
  if (left_ >= 2) {
    answer.delayMs = DecodeDelay(records_[0]);
    const std::uint8_t length = records_[1];
    records_ += 2;
    left_ -= 2;
    if (length == kRecordUnplug) {
      answer.unplug = true;
      answer.meant = false;
      return answer;
    }
    if (length != kRecordNormal) {
      const std::size_t take = std::min<std::size_t>(length, left_);
      answer.bytes.assign(records_, records_ + take);
      records_ += take;
      left_ -= take;
    }
  }
  const std::vector<std::uint8_t>& bytes = answer.bytes;
  const bool silent = bytes.empty();
  const std::uint64_t wait = sim::ToolWaitMs(point, command);
  // The device means its answer when it begins as it should and comes while the tool may still
  // read it.
  answer.meant = !silent && bytes.size() >= normal.size() &&
                 std::equal(normal.begin(), normal.end(), bytes.begin()) &&
                 answer.delayMs <= wait + kOverrun;
  switch (point) {
    case FaultPoint::Beacon:
      conversing_ = false;
      upload_.reset();
      return answer;
    case FaultPoint::SynEcho:  // "SYN" came: a new conversation
      conversing_ = true;
      inStep_ = true;
      outOfStep_ = false;
      upload_.reset();
      break;
    case FaultPoint::Ready:  // the device has begun to take an upload
      notes_.push_back(UploadNotes{outOfStep_, std::nullopt, false});
      upload_ = notes_.size() - 1;
      break;
    default:
      break;
  }
  if (inStep_ && (silent || answer.delayMs > wait)) {
    // The tool waits exactly for this answer: it must give up within its time-out.
    answerDeadline_ = clock_.Now() + wait + kOverrun;
    answerPoint_ = std::string(sim::FaultPointName(point)) +
                   (command.empty() ? "" : " in " + command) + " (" + std::to_string(wait) + " ms)";
  }
  if (bytes != normal || answer.delayMs > wait) {
    inStep_ = false;
  }
  // More than the answer is read as the answers to the tool's next requests. (After "END" the
  // tool closes the port.)
  if (point != FaultPoint::EndAck && bytes.size() > normal.size()) {
    MarkOutOfStep();
  }
  return answer;
}

void FuzzedDevice::DeviceWrote(std::size_t, std::size_t unread) {
  // An answer behind unread bytes is read as the answer to a later request.
  if (conversing_ && unread > 0) {
    MarkOutOfStep();
  }
}

void FuzzedDevice::MarkOutOfStep() {
  outOfStep_ = true;
  if (upload_) {
    notes_[*upload_].outOfStep = true;
  }
}

void FuzzedDevice::ToolActed() {
  lastAct_ = clock_.Now();
  answerDeadline_.reset();
}

void FuzzedDevice::ToolClosed() {
  awaitingEndAnswer_ = false;
}

void FuzzedDevice::ToolRead(std::uint8_t byte, std::uint64_t serial) {
  if (!awaitingEndAnswer_) {
    return;
  }
  awaitingEndAnswer_ = false;
  if (upload_) {
    notes_[*upload_].endAnswerRead = byte;
    notes_[*upload_].endAnswerFresh = serial >= endSerial_;
  }
}

void FuzzedDevice::ToolWrote(const std::uint8_t* bytes, std::size_t count) {
  // Upload words as the tool writes them: three single-byte writes in a row.
  if (count == 1) {
    wordWritten_.push_back(static_cast<char>(bytes[0]));
    if (wordWritten_.size() > 3) {
      wordWritten_.erase(0, 1);
    }
    const sim::Command* command = sim::FindCommand(wordWritten_);
    if (wordWritten_.size() == 3 && command != nullptr &&
        command->kind != sim::Command::Kind::ValueQuery) {
      wordsSent_.push_back(wordWritten_);
    }
  } else {
    wordWritten_.clear();
  }
  awaitingEndAnswer_ = wordWritten_ == sim::kEndWord;
  if (awaitingEndAnswer_) {
    endSerial_ = device_.NextSerial();
  }
}

std::vector<TakenUpload> FuzzedDevice::Uploads() const {
  std::vector<TakenUpload> taken;
  const std::vector<sim::ReceivedUpload> received = device_.Uploads();
  for (std::size_t i = 0; i < received.size(); ++i) {
    TakenUpload upload;
    upload.command = received[i].command;
    upload.data = received[i].data;
    upload.endAcknowledged = received[i].endAcknowledged;
    upload.matchesImage = received[i].matchesImage;
    if (i < notes_.size()) {
      upload.outOfStep = notes_[i].outOfStep;
      upload.endAnswerRead = notes_[i].endAnswerRead;
      upload.endAnswerFresh = notes_[i].endAnswerFresh;
    }
    taken.push_back(std::move(upload));
  }
  return taken;
}

}  // namespace orvan::fuzz
