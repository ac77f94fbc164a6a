#include "fuzzed_device.h"

#include <algorithm>

#include "fault_plan.h"
#include "image/image_format.h"

namespace orvan::fuzz {

namespace {

using sim::FaultPoint;

// A wait may end one read attempt after its deadline (the deadline is tested before each).
constexpr std::uint64_t kOverrun = 100;
// The longest single wait of the tool: a sound block's answer.
constexpr std::uint64_t kLongestWait = 3000;
// A run longer than this on the fake clock hangs.
constexpr std::uint64_t kRunLimit = 20 * 60 * 1000;
// One byte of the beacon at 4800 baud, rounded up.
constexpr std::uint64_t kBeaconPeriod = 2;
// Refusals the device takes in a row before it gives up on the conversation.
constexpr int kMaxAttempts = 10;

std::vector<std::uint8_t> Word(std::string_view word) {
  return {word.begin(), word.end()};
}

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
    : clock_(clock), expected_(expected), records_(records), left_(size), onFinding_(onFinding) {
  clock_.SetWaitObserver([this] { CheckWaits(); });
}

void FuzzedDevice::Finding(const std::string& what) {
  onFinding_(what);
}

void FuzzedDevice::Act() {
  lastAct_ = clock_.Now();
  answerDeadline_.reset();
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

void FuzzedDevice::Closed() {
  Act();
  awaitingEndAnswer_ = false;
  // Closing drops what has arrived and was not read.
  const std::uint64_t now = clock_.Now();
  while (!line_.empty() && line_.front().at <= now) {
    line_.pop_front();
  }
}

void FuzzedDevice::Configured(std::uint32_t baud) {
  Act();
  baud_ = baud;
  if (baud == sim::kSearchBaud) {
    StartBeacon();  // the tool left any conversation and listens for the device
  }
}

void FuzzedDevice::StartBeacon() {
  state_ = State::Beacon;
  upload_.reset();
  answerBytesSeen_ = 0;
  command_.clear();
  commandInfo_ = nullptr;
  const std::uint64_t now = clock_.Now();
  const std::size_t before = line_.size();
  // The first beacon byte reaches a port opened now within a byte's time; bytes the input puts
  // in its place come first, and the beacon goes on after them.
  const Answer answer = Respond(FaultPoint::Beacon, {sim::kBeacon});
  if (answer.unplug) {
    return;
  }
  const bool replaced = line_.size() != before;
  nextBeacon_ = now + kBeaconPeriod + answer.delayMs + (replaced ? kBeaconPeriod : 0);
}

FuzzedDevice::Answer FuzzedDevice::Respond(FaultPoint point,
                                           const std::vector<std::uint8_t>& normal) {
  const std::uint64_t now = clock_.Now();
  Answer answer;
  std::vector<std::uint8_t> bytes = normal;
  if (left_ >= 2) {
    answer.delayMs = DecodeDelay(records_[0]);
    const std::uint8_t length = records_[1];
    records_ += 2;
    left_ -= 2;
    if (length == kRecordUnplug) {
      unplugged_ = true;
      answer.unplug = true;
      answer.normal = false;
      line_.clear();
      nextBeacon_.reset();
      state_ = State::Over;
      return answer;
    }
    if (length != kRecordNormal) {
      const std::size_t take = std::min<std::size_t>(length, left_);
      bytes.assign(records_, records_ + take);
      records_ += take;
      left_ -= take;
    }
  }
  answer.silent = bytes.empty();
  const std::uint64_t wait = sim::ToolWaitMs(point, command_);
  // The device means its answer when it begins as it should and comes while the tool may still
  // read it.
  answer.normal = !answer.silent && bytes.size() >= normal.size() &&
                  std::equal(normal.begin(), normal.end(), bytes.begin()) &&
                  answer.delayMs <= wait + kOverrun;
  if (point != FaultPoint::Beacon) {
    if (inStep_ && (answer.silent || answer.delayMs > wait)) {
      // The tool waits exactly for this answer: it must give up within its time-out.
      answerDeadline_ = now + wait + kOverrun;
      answerPoint_ = std::string(sim::FaultPointName(point)) +
                     (command_.empty() ? "" : " in " + command_) + " (" + std::to_string(wait) +
                     " ms)";
    }
    if (bytes != normal || answer.delayMs > wait) {
      inStep_ = false;
    }
  }
  if (point == FaultPoint::Beacon && bytes == normal) {
    return answer;  // the beacon as it always goes (StartBeacon keeps it coming)
  }
  // More than the answer is read as the answers to the tool's next requests; an answer behind
  // unread bytes is read as the answer to a later one. (After "END" the tool closes the port.)
  const bool surplus = point != FaultPoint::EndAck && bytes.size() > normal.size();
  if (point != FaultPoint::Beacon && (surplus || !line_.empty())) {
    MarkOutOfStep();
  }
  Enqueue(bytes, now + (point == FaultPoint::Beacon ? kBeaconPeriod : 0) + answer.delayMs);
  return answer;
}

void FuzzedDevice::Enqueue(const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
  // The line keeps its bytes in the order they arrive.
  auto position =
      std::upper_bound(line_.begin(), line_.end(), at,
                       [](std::uint64_t time, const LineByte& entry) { return time < entry.at; });
  for (const std::uint8_t byte : bytes) {
    position = line_.insert(position, {at, byte, nextSerial_++}) + 1;
  }
}

void FuzzedDevice::Refuse() {
  if (!line_.empty()) {
    MarkOutOfStep();
  }
  Enqueue({sim::kNak}, clock_.Now());
}

void FuzzedDevice::MarkOutOfStep() {
  outOfStep_ = true;
  if (upload_) {
    uploads_[*upload_].outOfStep = true;
  }
}

void FuzzedDevice::NoteRead(std::uint64_t serial, std::uint8_t byte) {
  if (!awaitingEndAnswer_) {
    return;
  }
  awaitingEndAnswer_ = false;
  if (upload_) {
    uploads_[*upload_].endAnswerRead = byte;
    uploads_[*upload_].endAnswerFresh = serial >= endSerial_;
  }
}

void FuzzedDevice::Expect(State state, std::size_t bytes) {
  state_ = state;
  need_ = bytes;
  received_.clear();
}

// The beacon goes on while the tool listens for it; the rest comes as the line holds it.
std::optional<std::uint64_t> FuzzedDevice::NextArrival() {
  const bool beaconing = state_ == State::Beacon && baud_ == sim::kSearchBaud && nextBeacon_;
  if (line_.empty() && !beaconing) {
    return std::nullopt;
  }
  const std::uint64_t lineNext = line_.empty() ? UINT64_MAX : line_.front().at;
  return std::min(lineNext, beaconing ? *nextBeacon_ : UINT64_MAX);
}

std::uint8_t FuzzedDevice::TakeByte() {
  const bool beaconing = state_ == State::Beacon && baud_ == sim::kSearchBaud && nextBeacon_;
  if (!line_.empty() && (!beaconing || line_.front().at <= *nextBeacon_)) {
    const LineByte taken = line_.front();
    line_.pop_front();
    NoteRead(taken.serial, taken.byte);
    return taken.byte;
  }
  nextBeacon_ = *nextBeacon_ + kBeaconPeriod;
  return sim::kBeacon;
}

void FuzzedDevice::Purged(unsigned flags) {
  Act();
  if ((flags & kPurgeRxClear) == 0) {
    return;
  }
  const std::uint64_t now = clock_.Now();
  while (!line_.empty() && line_.front().at <= now) {
    line_.pop_front();
  }
  if (nextBeacon_ && *nextBeacon_ <= now) {
    nextBeacon_ = now + kBeaconPeriod;
  }
}

void FuzzedDevice::Written(const std::uint8_t* buffer, std::size_t count) {
  if (unplugged_) {
    return;
  }
  Act();
  // The device answers a request before it reads the next one: bytes of an earlier answer that
  // are still on their way when the tool speaks again are not sent. (Otherwise a byte that the
  // input delays past a later request, such as an ACK queued behind a spoiled block answer,
  // lands in the window of an "END" the device never took, which no tool can tell apart from
  // the device's own acknowledgement.)
  const std::uint64_t now = clock_.Now();
  while (!line_.empty() && line_.back().at > now) {
    line_.pop_back();
  }
  // Upload words as the tool writes them: three single-byte writes in a row.
  if (count == 1) {
    wordWritten_.push_back(static_cast<char>(buffer[0]));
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
    endSerial_ = nextSerial_;
  }

  for (std::size_t i = 0; i < count && !unplugged_; ++i) {
    const std::uint8_t byte = buffer[i];
    switch (state_) {
      case State::Idle:
      case State::Over:
        break;
      case State::Beacon:
        if (baud_ == sim::kSearchBaud && byte == sim::kBeaconAnswer &&
            ++answerBytesSeen_ == sim::kBeaconAnswerCount) {
          nextBeacon_.reset();
          Expect(State::Syn, 3);
        }
        break;
      default:
        if (baud_ != sim::kTalkBaud) {
          break;  // garbled on a real line
        }
        received_.push_back(byte);
        if (received_.size() == need_) {
          OnBytes();
        }
        break;
    }
  }
}

void FuzzedDevice::StartUpload() {
  TakenUpload upload;
  upload.command = command_;
  upload.outOfStep = outOfStep_;
  uploads_.push_back(upload);
  upload_ = uploads_.size() - 1;
  attempts_ = 0;
  block_ = 0;
  numbered_ = commandInfo_->kind == sim::Command::Kind::SectionUpload;
  blockSize_ = numbered_ ? sim::kSectionBlockBytes : sim::kSoundBlockBytes;
  countSize_ = numbered_ ? 4 : 2;
  if (Respond(FaultPoint::Ready, Word(sim::kReadyWord)).silent) {
    state_ = State::Over;
    return;
  }
  Expect(State::Count, countSize_);
}

void FuzzedDevice::FinishUpload() {
  TakenUpload& upload = uploads_.back();
  const Answer answer = Respond(FaultPoint::EndAck, {sim::kAck});
  if (answer.normal) {
    upload.endAcknowledged = true;
    const sim::ExpectedPart* part = expected_.ForCommand(upload.command);
    upload.matchesImage = part != nullptr && part->present && part->wire == upload.data;
  }
  state_ = State::Over;
}

// A request of the tool is whole: the device's answer, and what it waits for next.
void FuzzedDevice::OnBytes() {
  const std::vector<std::uint8_t> got = received_;
  switch (state_) {
    case State::Syn:
      if (got != Word(sim::kSynWord)) {
        Expect(State::Syn, 3);
        return;
      }
      inStep_ = true;
      outOfStep_ = false;
      upload_.reset();
      command_.clear();
      if (Respond(FaultPoint::SynEcho, Word(sim::kSynWord)).silent) {
        state_ = State::Over;
        return;
      }
      Expect(State::Command, 3);
      return;

    case State::Command: {
      command_.assign(got.begin(), got.end());
      commandInfo_ = sim::FindCommand(command_);
      if (commandInfo_ == nullptr ||
          Respond(FaultPoint::ReplyWord, Word(commandInfo_->replyWord)).silent) {
        state_ = State::Over;
        return;
      }
      if (commandInfo_->kind == sim::Command::Kind::SoundUpload) {
        Expect(State::SoundSyn, 3);
      } else {
        Expect(State::ReplyAck, 1);
      }
      return;
    }

    case State::ReplyAck:
      if (got[0] != sim::kAck) {
        state_ = State::Over;  // refused (NAK) or garbled
        return;
      }
      if (commandInfo_->kind == sim::Command::Kind::SectionUpload) {
        StartUpload();
        return;
      }
      {
        const std::uint8_t model = commandInfo_->part == sim::Part::Main ? kAuloModelCode : 0;
        const std::uint16_t word = commandInfo_->part == sim::Part::Sound
                                       ? std::uint16_t{1}
                                       : VersionWord{100, model}.Encode();
        value_ = {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)};
      }
      if (Respond(FaultPoint::Value, value_).silent) {
        state_ = State::Over;
        return;
      }
      Expect(State::ValueEcho, 2);
      return;

    case State::SoundSyn:
      if (got != Word(sim::kSynWord)) {
        state_ = State::Over;
        return;
      }
      StartUpload();
      return;

    case State::ValueEcho:
      if (got != value_) {
        Refuse();
        state_ = State::Over;
        return;
      }
      if (Respond(FaultPoint::ValueAck, {sim::kAck}).silent) {
        state_ = State::Over;
        return;
      }
      Expect(State::End, 3);
      return;

    case State::End:
      if (got != Word(sim::kEndWord)) {
        state_ = State::Over;
        return;
      }
      if (commandInfo_->kind == sim::Command::Kind::ValueQuery) {
        Respond(FaultPoint::EndAck, {sim::kAck});
        state_ = State::Over;
      } else {
        FinishUpload();
      }
      return;

    case State::Count: {
      if (countSize_ == 4 && (got[0] != 0 || got[1] != 0)) {
        state_ = State::Over;
        return;
      }
      blocks_ = got[countSize_ - 2] | static_cast<std::uint32_t>(got[countSize_ - 1]) << 8;
      if (++attempts_ > kMaxAttempts) {
        state_ = State::Over;
        return;
      }
      const Answer echo = Respond(FaultPoint::CountEcho, got);
      // A withheld echo: the tool sends the count again, without a NAK.
      Expect(echo.silent ? State::Count : State::CountAck, echo.silent ? countSize_ : 1);
      return;
    }

    case State::CountAck:
      if (got[0] == sim::kNak) {
        Expect(State::Count, countSize_);
        return;
      }
      if (got[0] != sim::kAck || Respond(FaultPoint::GoAhead, {sim::kAck}).silent) {
        state_ = State::Over;
        return;
      }
      attempts_ = 0;
      if (blocks_ == 0) {
        Expect(State::End, 3);
      } else {
        Expect(numbered_ ? State::BlockNumber : State::Block, numbered_ ? 2 : blockSize_ + 1);
      }
      return;

    case State::BlockNumber: {
      if (++attempts_ > kMaxAttempts) {
        state_ = State::Over;
        return;
      }
      const std::uint32_t number = got[0] | static_cast<std::uint32_t>(got[1]) << 8;
      if (number != (block_ & 0xFFFF)) {
        Refuse();
        Expect(State::BlockNumber, 2);
        return;
      }
      const Answer answer = Respond(FaultPoint::BlockNumberAck, {sim::kAck});
      if (answer.silent) {
        state_ = State::Over;
        return;
      }
      if (answer.normal) {
        attempts_ = 0;
        Expect(State::Block, blockSize_ + 1);
      } else {
        Expect(State::BlockNumber, 2);
      }
      return;
    }

    case State::Block: {
      if (++attempts_ > kMaxAttempts) {
        state_ = State::Over;
        return;
      }
      std::uint8_t checksum = 0;
      for (std::size_t k = 0; k < blockSize_; ++k) {
        checksum = static_cast<std::uint8_t>(checksum ^ got[k]);
      }
      if (checksum != got[blockSize_]) {
        Refuse();
        Expect(State::Block, blockSize_ + 1);
        return;
      }
      const Answer answer = Respond(FaultPoint::BlockAck, {sim::kAck});
      if (answer.silent) {
        state_ = State::Over;
        return;
      }
      if (!answer.normal) {
        Expect(State::Block, blockSize_ + 1);
        return;
      }
      TakenUpload& upload = uploads_.back();
      upload.data.insert(upload.data.end(), got.begin(),
                         got.begin() + static_cast<long>(blockSize_));
      attempts_ = 0;
      if (++block_ == blocks_) {
        Expect(State::End, 3);
      } else {
        Expect(numbered_ ? State::BlockNumber : State::Block, numbered_ ? 2 : blockSize_ + 1);
      }
      return;
    }

    case State::Idle:
    case State::Beacon:
    case State::Over:
      return;
  }
}

}  // namespace orvan::fuzz
