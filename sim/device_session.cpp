/*
 * Plays the device for one round with the tool. It sends beacon bytes until the tool has answered
 * with three 0xFE bytes and "SYN", then serves a single command: a value query or an upload.
 * Incoming bytes of the conversation pass through Expect, which checks silence and baud rate.
 * Meaningful answers pass through Answer, where a planned fault or a script can change them, while
 * refusals of bad input are written straight to the line. An outcome other than Ok is handed up at
 * once and ends the round. Stats, uploads and versions live in shared_ behind its mutex and
 * outlast the round, so a later query can report what an earlier upload changed.
 */
#include "device_session.h"

#include <algorithm>
#include <cstdio>

#include "device_protocol.h"
#include "image/image_format.h"

namespace orvan::sim {
namespace {

using std::chrono::milliseconds;

// One beacon byte every 10 bits at 4800 baud.
const SimDuration kBeaconPeriod = ByteTime(kSearchBaud);
// The 0xFE bytes of one answer come together; a lone one is forgotten after this.
constexpr SimDuration kBeaconAnswerGap = milliseconds(200);
// How often the beacon looks whether the tool has started listening at 4800 baud (it listens
// for 50 ms after it opens the port).
constexpr SimDuration kIdleBeaconCheck = milliseconds(5);
// After the answer the beacon pauses, so that no beacon byte meets the tool's reopened port.
// It comes back well before the tool's next search (its detection cycle pauses 200 ms and
// sleeps 100 ms before listening), because not every search is followed by a conversation.
constexpr SimDuration kBeaconPauseAfterAnswer = milliseconds(200);
// How long after the answer "SYN" is taken.
constexpr SimDuration kSynWait = milliseconds(2000);
// How long the device waits for the tool's next byte inside a conversation.
constexpr SimDuration kToolIdle = milliseconds(3000);
// Ignoring the rest of a spoiled conversation: until the line is quiet this long.
constexpr SimDuration kDrainQuiet = milliseconds(100);
// Caps the drain, so that a tool that keeps sending cannot hold the device in it for good.
constexpr SimDuration kDrainLimit = milliseconds(3000);
// Bounds on repeats the device takes (the tool gives up after five).
constexpr int kMaxCountAttempts = 10;
// Counted afresh for each block, and separately for its number and its data.
constexpr int kMaxBlockAttempts = 10;

// Two upper-case digits per byte with single spaces between, so {0x06, 0x15} gives "06 15". Each
// part needs two digits and the terminator, which fit the four-character buffer. No bytes give an
// empty text.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t byte : bytes) {
    char part[4];
    std::snprintf(part, sizeof part, "%02X", byte);
    if (!text.empty()) {
      text += ' ';
    }
    text += part;
  }
  return text;
}

// Takes the characters only; no terminating zero goes onto the line.
std::vector<std::uint8_t> Bytes(std::string_view word) {
  return std::vector<std::uint8_t>(word.begin(), word.end());
}

// The sizes are compared first, because std::equal with a single end iterator would read past a
// shorter byte list.
bool IsWord(const std::vector<std::uint8_t>& bytes, std::string_view word) {
  return bytes.size() == word.size() && std::equal(word.begin(), word.end(), bytes.begin());
}

// For log and error texts: quoted when every byte is printable ASCII, otherwise hex, so control
// bytes cannot spoil a line. "KSU" stays readable, while 4B 00 55 is shown as hex.
std::string Printable(const std::vector<std::uint8_t>& bytes) {
  bool text =
      std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; });
  if (!text) {
    return Hex(bytes);
  }
  std::string quoted(1, '"');
  quoted.append(bytes.begin(), bytes.end());
  quoted += '"';
  return quoted;
}

// A wrong answer of the same length: a single byte becomes NAK, a longer answer gets its last
// byte changed ("SYN" becomes "SYM").
std::vector<std::uint8_t> WrongAnswer(std::vector<std::uint8_t> answer) {
  // A NAK turns into an ACK, since replacing it by NAK would leave the answer right.
  if (answer.size() == 1) {
    answer[0] = answer[0] == kNak ? kAck : kNak;
  } else if (!answer.empty()) {
    // Flipping two bits is certain to change the byte: 'N' (0x4E) becomes 'M' (0x4D). An empty
    // answer has no byte to change and stays empty.
    answer.back() ^= 0x03;
  }
  return answer;
}

}  // namespace

// Loads the values a session reports and restarts the fault plan. Stats and uploads are left as
// they are. The mutex is not taken here, so the caller has to keep other threads away from these
// fields meanwhile.
void DeviceShared::Configure(const SimConfig& config) {
  modelCode = config.modelCode;
  mainVersion = config.mainVersion;
  subVersion = config.subVersion;
  gpsVersion = config.gpsVersion;
  soundVersionLow = config.soundVersionLow;
  soundVersionHigh = config.soundVersionHigh;
  faults.Reset(config.faults);
  log = config.log;
  recordFaultPoints = config.recordFaultPoints;
}

// Logging is optional: with no log function set, the line is dropped.
void DeviceSession::Log(const std::string& line) {
  if (shared_.log) {
    shared_.log(line);
  }
}

// Ok from Beacon means that "SYN" has been read, so only then may Converse run; it starts by
// echoing that word. The remaining outcomes are translated into what the owner of the session has
// to do next.
SessionEnd DeviceSession::RunOnce() {
  Outcome outcome = Beacon();
  if (outcome == Outcome::Ok) {
    outcome = Converse();
  }
  switch (outcome) {
    case Outcome::Interrupted:
      return SessionEnd::Interrupted;
    case Outcome::Gone:
      return SessionEnd::Gone;
    case Outcome::Unplug:
      return SessionEnd::Unplug;
    // A finished conversation and a failed one both end here, as the handlers return Over for
    // either. The owner can simply call RunOnce again to go back to the beacon.
    case Outcome::Ok:
    case Outcome::Over:
      break;
  }
  return SessionEnd::Continue;
}

// ---- beacon ----

namespace {

// What the device sends in place of one beacon byte while a beacon fault lasts.
std::vector<std::uint8_t> FaultyBeacon(FaultKind kind, bool first) {
  // An empty result means that this beacon slot passes in silence. The caller asks again for each
  // slot until the fault's time span is over.
  switch (kind) {
    case FaultKind::None:
    case FaultKind::StrayByte:  // the stray byte went out first; the beacon is as usual
      return {kBeacon};
    case FaultKind::Silence:
    case FaultKind::Late:
    case FaultKind::Unplug:
      return {};
    // 0xFD with its lowest bit flipped is 0xFC, which is neither the beacon nor its answer.
    case FaultKind::WrongBytes:
      return {static_cast<std::uint8_t>(kBeacon ^ 0x01)};
    case FaultKind::Nak:
      return {kNak};
    // One proper beacon, then silence for the rest of the span.
    case FaultKind::ShortAnswer:
      return first ? std::vector<std::uint8_t>{kBeacon} : std::vector<std::uint8_t>{};
    case FaultKind::Double:
      return {kBeacon, kBeacon};
  }
  // Reached only with a value outside the enumeration.
  return {kBeacon};
}

}  // namespace

// Waits for the tool and sends the beacon in the gaps. Each turn of the loop sleeps until a byte
// comes or the next beacon is due, so input is handled ahead of sending. Returns Ok once "SYN" has
// been read in the time window after a full beacon answer.
DeviceSession::Outcome DeviceSession::Beacon() {
  // The beacon's fault point is reached when the tool first listens during this wait; a fault
  // there lasts kBeaconFaultSpan.
  bool beaconPointReached = false;
  // Tells a ShortAnswer fault which beacon is the one it may still send.
  bool firstBeacon = true;
  FaultKind beaconFault = FaultKind::None;
  // The default is the clock's epoch, so until a fault is taken the test against the current time
  // fails and the normal beacon goes out.
  SimTime beaconFaultUntil{};
  // A script's answer at the beacon: held back until then, then sent in the beacon's place.
  SimTime beaconHeldUntil{};
  // Holds a value only while a script's replacement still waits to be sent. An empty vector inside
  // it is a real answer too: one beacon slot of silence.
  std::optional<std::vector<std::uint8_t>> scriptedInPlace;
  int answerBytes = 0;
  SimTime lastAnswerByte{};
  SimTime nextBeacon = line_.Now();
  for (;;) {
    // The beacon's due time is the deadline, so this single wait serves both as the receiver and
    // as the beacon's timer.
    const LineEvent event = line_.WaitForByte(nextBeacon);
    if (event == LineEvent::Interrupted) {
      return Outcome::Interrupted;
    }
    if (event == LineEvent::Gone) {
      return Outcome::Gone;
    }
    SimTime now = line_.Now();
    // A partial answer also holds the beacon back, so forgetting it is what lets the beacon resume
    // after one or two lone 0xFE bytes.
    if (answerBytes > 0 && now - lastAnswerByte > kBeaconAnswerGap) {
      answerBytes = 0;
    }
    if (event == LineEvent::Data) {
      const LineByte byte = line_.PopByte();
      if (byte.value == kBeaconAnswer) {
        lastAnswerByte = now;
        // Counting starts again at zero after the third byte. Other bytes in between do not reset
        // the count, only the gap above does.
        if (++answerBytes == kBeaconAnswerCount) {
          answerBytes = 0;
          armedUntil_ = now + kSynWait;
          beaconPausedUntil_ = now + kBeaconPauseAfterAnswer;
          {
            std::lock_guard lock(shared_.mutex);
            ++shared_.stats.beaconAnswers;
          }
          Log("beacon answered (0xFE x3)");
        }
      } else if (byte.value == kSynWord[0] && now < armedUntil_) {
        // 'S' counts only while armed; before a beacon answer, or more than two seconds after it,
        // it is ignored like other bytes.
        std::vector<LineByte> rest;
        const LineEvent restEvent = line_.Read(2, kBeaconAnswerGap, rest, false);
        if (restEvent == LineEvent::Interrupted) {
          return Outcome::Interrupted;
        }
        if (restEvent == LineEvent::Gone) {
          return Outcome::Gone;
        }
        if (restEvent == LineEvent::Data && rest[0].value == kSynWord[1] &&
            rest[1].value == kSynWord[2]) {
          // Disarmed, so that a later "SYN" needs a new beacon answer first.
          armedUntil_ = SimTime{};
          // The tool talks at 115200 now; when it sets 4800 again it is searching, and the
          // beacon must be there at once (a tool that retries after a failed conversation
          // listens about 100 ms later).
          beaconPausedUntil_ = SimTime{};
          // The speed is judged only once the word is complete, so stray bytes at other speeds
          // cause no protocol error here. All three bytes must have come at 115200; a stamp of 0
          // is let through.
          for (const LineByte& b : {byte, rest[0], rest[1]}) {
            if (b.baud != 0 && b.baud != kTalkBaud) {
              ProtocolError("\"SYN\" arrived at " + std::to_string(b.baud) + " baud, not " +
                            std::to_string(kTalkBaud) + " (garbled on a real line)");
              return Outcome::Over;
            }
          }
          return Outcome::Ok;
        }
      }
      // Any other byte is not for the waiting device: ignored.
      continue;
    }
    // Time for the next beacon byte.
    now = line_.Now();
    // The wait may also have ended early, in which case the loop just waits again for the same due
    // time.
    if (now >= nextBeacon) {
      const bool paused = answerBytes > 0 || now < beaconPausedUntil_;
      // Never send a beacon after the tool's answer has arrived, and only while the tool
      // listens at the search baud rate: at any other rate it would read garbage.
      const bool listening = line_.ToolBaud() == kSearchBaud;
      // The tool's answer may have come in since the wait ended, hence the fresh look at the input
      // just before sending.
      if (!paused && listening && !line_.InputPending()) {
        // With a script the fault plan is not asked at all: setting the flag here also skips the
        // block below.
        if (!beaconPointReached && shared_.script != nullptr) {
          beaconPointReached = true;
          const ScriptedAnswer scripted = shared_.script->At(FaultPoint::Beacon, "", {kBeacon});
          if (scripted.unplug) {
            return Outcome::Unplug;
          }
          // Only an answer that differs from the plain beacon is kept; it replaces one beacon, and
          // normal ones follow.
          if (scripted.bytes != std::vector<std::uint8_t>{kBeacon}) {
            scriptedInPlace = scripted.bytes;
          }
          beaconHeldUntil = now + milliseconds(scripted.delayMs);
        }
        // The fault is taken once per wait, at the first beacon the tool could hear. Taken
        // earlier, its span could run out while the tool is not listening.
        if (!beaconPointReached) {
          beaconPointReached = true;
          long visit = -1;
          beaconFault = TakeFault(FaultPoint::Beacon, "", &visit);
          beaconFaultUntil = now + kBeaconFaultSpan;
          // Written down before the unplug check, so that a round which ends there still has its
          // record.
          RecordSent(visit, FaultyBeacon(beaconFault, true), 0);
          if (beaconFault != FaultKind::None) {
            Log("fault: " + std::string(FaultKindName(beaconFault)) + " at beacon");
          }
          if (beaconFault == FaultKind::Unplug) {
            return Outcome::Unplug;
          }
          // The stray byte goes out once, ahead of the beacon; for the rest of the span
          // FaultyBeacon returns the normal byte.
          if (beaconFault == FaultKind::StrayByte && !line_.WriteIfRoom(0x00)) {
            return Outcome::Gone;
          }
        }
        std::vector<std::uint8_t> bytes = now < beaconFaultUntil
                                              ? FaultyBeacon(beaconFault, firstBeacon)
                                              : std::vector<std::uint8_t>{kBeacon};
        // The hold is tested first, so the script's bytes stay stored until it has run out.
        if (now < beaconHeldUntil) {
          bytes.clear();  // a script holds the beacon back
        } else if (scriptedInPlace) {
          bytes = std::move(*scriptedInPlace);
          scriptedInPlace.reset();
        }
        firstBeacon = false;
        for (const std::uint8_t byte : bytes) {
          if (!line_.WriteIfRoom(byte)) {
            return Outcome::Gone;
          }
        }
      }
      // Nobody listens at 4800 baud: look again a little later rather than every byte time.
      nextBeacon += listening ? kBeaconPeriod : kIdleBeaconCheck;
      // After a delay the missed beacons are dropped instead of being sent in a burst: if the due
      // time is already past, the next one is a full period from now.
      if (nextBeacon <= now) {
        nextBeacon = now + kBeaconPeriod;
      }
      // Sleeps through a script's hold in one go, unless input arrives.
      nextBeacon = std::max(nextBeacon, beaconHeldUntil);
    }
  }
}

// ---- conversation ----

DeviceSession::Outcome DeviceSession::Fail(Outcome outcome, const std::string& what) {
  // For an end that is no protocol error, such as a refusal by the tool: it is logged, but neither
  // counted nor drained.
  Log(what);
  return outcome;
}

// Counts and logs an error without ending the conversation; the caller decides whether a retry
// follows. The inner scope releases the mutex before Log runs.
void DeviceSession::RecordError(const std::string& what) {
  {
    std::lock_guard lock(shared_.mutex);
    ++shared_.stats.protocolErrors;
    // Prefixed with the command once one is known, as in "KSU: ...".
    shared_.stats.errors.push_back(command_.empty() ? what : command_ + ": " + what);
  }
  Log("protocol error: " + what);
}

// Unlike RecordError this also ends the conversation. Draining first keeps leftover bytes from
// being taken as input by the next beacon wait.
DeviceSession::Outcome DeviceSession::ProtocolError(const std::string& what) {
  RecordError(what);
  // The rest of what the tool sends in this conversation is of no use.
  line_.DrainUntilQuiet(kDrainQuiet, kDrainLimit);
  return Outcome::Over;
}

DeviceSession::Outcome DeviceSession::Answer(FaultPoint point, std::string_view word,
                                             Answered* how) {
  return Answer(point, Bytes(word), how);
}

// Asks the fault plan and, if recording is on, adds an entry for this visit in the same locked
// step. The entry's index goes to *visit for RecordSent to complete later; -1 means there is none.
FaultKind DeviceSession::TakeFault(FaultPoint point, const std::string& command, long* visit) {
  std::lock_guard lock(shared_.mutex);
  const FaultKind kind = shared_.faults.Take(point, command);
  if (kind != FaultKind::None) {
    ++shared_.stats.faultsInjected;
  }
  *visit = -1;
  if (shared_.recordFaultPoints) {
    FaultPointVisit reached;
    reached.point = point;
    reached.command = command;
    // Takes the number before the increment, counted separately for each pair of point and
    // command.
    reached.occurrence = shared_.visits[{point, command}]++;
    reached.injected = kind;
    shared_.stats.faultPoints.push_back(std::move(reached));
    *visit = static_cast<long>(shared_.stats.faultPoints.size()) - 1;
  }
  return kind;
}

void DeviceSession::RecordSent(long visit, const std::vector<std::uint8_t>& sent,
                               std::uint32_t delayMs) {
  if (visit < 0) {
    return;
  }
  std::lock_guard lock(shared_.mutex);
  // The index is valid only as long as the list of visits is not shortened between TakeFault and
  // this call.
  FaultPointVisit& reached = shared_.stats.faultPoints[static_cast<std::size_t>(visit)];
  reached.sent = sent;
  reached.delayMs = delayMs;
}

// Sends one answer, changed if a fault is planned for this point. *how and record tell the caller
// whether the device's meaning got across. Ok means only that the conversation goes on: after an
// Altered answer the caller must expect the tool to repeat its step.
DeviceSession::Outcome DeviceSession::Answer(FaultPoint point,
                                             const std::vector<std::uint8_t>& answer, Answered* how,
                                             const std::function<void(Answered)>& record) {
  if (shared_.script != nullptr) {
    return AnswerAsScripted(point, answer, how, record);
  }
  long visit = -1;
  const FaultKind kind = TakeFault(point, command_, &visit);
  // A duplicated answer still says what the device meant; a late one no longer counts, as the
  // tool has stopped waiting for it.
  const Answered result = kind == FaultKind::None || kind == FaultKind::Double ? Answered::Normal
                          : kind == FaultKind::Silence && point == FaultPoint::CountEcho
                              ? Answered::Withheld
                              : Answered::Altered;
  if (how != nullptr) {
    *how = result;
  }
  // What the answer means is recorded before it goes out: the tool may look at the device's
  // records as soon as it has the answer.
  if (record) {
    // No lock is held at this point, so the callback may take the shared mutex itself.
    record(result);
  }
  std::vector<std::uint8_t> sent = answer;
  std::uint32_t delayMs = 0;
  switch (kind) {
    case FaultKind::None:
      break;
    case FaultKind::Silence:
      RecordSent(visit, {}, 0);
      // The count echo is the one answer whose loss the conversation survives. Returning Ok lets
      // AgreeCount read the count again.
      if (point == FaultPoint::CountEcho) {
        Log("fault: count echo withheld");
        return Outcome::Ok;
      }
      Log("fault: silence at " + std::string(FaultPointName(point)));
      line_.DrainUntilQuiet(kDrainQuiet, kDrainLimit);
      return Outcome::Over;
    case FaultKind::WrongBytes:
      sent = WrongAnswer(answer);
      break;
    case FaultKind::ShortAnswer:
      // A one-byte answer such as ACK is left with nothing, so no byte goes out.
      if (!sent.empty()) {
        sent.pop_back();
      }
      break;
    case FaultKind::StrayByte:
      sent.insert(sent.begin(), 0x00);
      break;
    case FaultKind::Nak:
      sent = {kNak};
      break;
    case FaultKind::Unplug:
      RecordSent(visit, {}, 0);
      Log("fault: unplug at " + std::string(FaultPointName(point)));
      return Outcome::Unplug;
    case FaultKind::Late: {
      // Longer than the tool waits at this point, so the answer arrives after it has given up on
      // it.
      delayMs = ToolWaitMs(point, command_) + static_cast<std::uint32_t>(kLateMargin.count());
      Log("fault: late at " + std::string(FaultPointName(point)) + ": holding the answer for " +
          std::to_string(delayMs) + " ms");
      if (line_.Pause(line_.Now() + milliseconds(delayMs)) == LineEvent::Interrupted) {
        return Outcome::Interrupted;
      }
      break;
    }
    case FaultKind::Double:
      // An ACK goes out as 06 06.
      sent.insert(sent.end(), answer.begin(), answer.end());
      break;
  }
  // Recorded before the write, as the tool may react as soon as the bytes arrive.
  RecordSent(visit, sent, delayMs);
  if (kind != FaultKind::None) {
    Log("fault: " + std::string(FaultKindName(kind)) + " at " + std::string(FaultPointName(point)) +
        ": sending " + Hex(sent));
  }
  if (!line_.Write(sent)) {
    return Outcome::Gone;
  }
  return Outcome::Ok;
}

// The counterpart of Answer when a script decides: it is given the right answer and returns what
// to send instead. The result is again reported before anything is sent.
DeviceSession::Outcome DeviceSession::AnswerAsScripted(
    FaultPoint point, const std::vector<std::uint8_t>& answer, Answered* how,
    const std::function<void(Answered)>& record) {
  const ScriptedAnswer scripted = shared_.script->At(point, command_, answer);
  const bool silent = !scripted.unplug && scripted.bytes.empty();
  // Normal needs bytes to send and the script's word that they carry the device's meaning.
  // Unplugging and silence are Altered, except for silence at the count echo, which is Withheld.
  const Answered result = silent && point == FaultPoint::CountEcho        ? Answered::Withheld
                          : !scripted.unplug && !silent && scripted.meant ? Answered::Normal
                                                                          : Answered::Altered;
  if (how != nullptr) {
    *how = result;
  }
  if (record) {
    record(result);
  }
  if (scripted.unplug) {
    Log("script: unplug at " + std::string(FaultPointName(point)));
    return Outcome::Unplug;
  }
  if (silent) {
    if (result == Answered::Withheld) {
      return Outcome::Ok;  // the tool sends the count again
    }
    Log("script: silence at " + std::string(FaultPointName(point)));
    line_.DrainUntilQuiet(kDrainQuiet, kDrainLimit);
    return Outcome::Over;
  }
  if (scripted.delayMs > 0 &&
      line_.Pause(line_.Now() + milliseconds(scripted.delayMs)) == LineEvent::Interrupted) {
    return Outcome::Interrupted;
  }
  return line_.Write(scripted.bytes) ? Outcome::Ok : Outcome::Gone;
}

// Reads exactly n bytes of the conversation, or says why it could not. The tool leaving or falling
// silent counts as abandoned, not as a protocol error.
DeviceSession::Outcome DeviceSession::Expect(std::size_t n, std::vector<std::uint8_t>& out) {
  std::vector<LineByte> got;
  const LineEvent event = line_.Read(n, kToolIdle, got, true);
  // Filled even when the read fails, because ReceiveBlocks tells a torn block by the bytes that
  // did come.
  out.clear();
  for (const LineByte& byte : got) {
    out.push_back(byte.value);
  }
  switch (event) {
    case LineEvent::Data:
      break;
    case LineEvent::Interrupted:
      return Outcome::Interrupted;
    case LineEvent::Gone:
      return Outcome::Gone;
    case LineEvent::ToolSearching: {
      std::lock_guard lock(shared_.mutex);
      ++shared_.stats.abandoned;
      Log("the tool went back to its search: conversation over");
      return Outcome::Over;
    }
    case LineEvent::Timeout: {
      std::lock_guard lock(shared_.mutex);
      ++shared_.stats.abandoned;
      Log("the tool fell silent: conversation over");
      return Outcome::Over;
    }
  }
  for (const LineByte& byte : got) {
    // The first byte with an unexpected speed decides: 4800 means the tool is searching again, any
    // other nonzero rate than 115200 is a protocol error.
    if (byte.baud == kSearchBaud) {
      std::lock_guard lock(shared_.mutex);
      ++shared_.stats.abandoned;
      Log("the tool went back to its search: conversation over");
      return Outcome::Over;
    }
    if (byte.baud != 0 && byte.baud != kTalkBaud) {
      return ProtocolError("bytes at " + std::to_string(byte.baud) + " baud, not " +
                           std::to_string(kTalkBaud) + " (garbled on a real line)");
    }
  }
  return Outcome::Ok;
}

// A NAK is a valid reply, so it also gives Ok. *acked is set only then; callers must look at the
// outcome first.
DeviceSession::Outcome DeviceSession::ExpectAckOrNak(const char* after, bool* acked) {
  std::vector<std::uint8_t> reply;
  if (const Outcome o = Expect(1, reply); o != Outcome::Ok) {
    return o;
  }
  if (reply[0] == kAck || reply[0] == kNak) {
    *acked = reply[0] == kAck;
    return Outcome::Ok;
  }
  return ProtocolError(std::string("expected ACK or NAK after ") + after + ", got " + Hex(reply));
}

// Reads just as many bytes as the word has; anything after them stays for the next step.
DeviceSession::Outcome DeviceSession::ExpectWord(std::string_view word) {
  std::vector<std::uint8_t> got;
  if (const Outcome o = Expect(word.size(), got); o != Outcome::Ok) {
    return o;
  }
  if (!IsWord(got, word)) {
    return ProtocolError("expected \"" + std::string(word) + "\", got " + Printable(got));
  }
  return Outcome::Ok;
}

DeviceSession::Outcome DeviceSession::Converse() {
  // Cleared so that errors and fault points before the command word do not carry the previous
  // conversation's command.
  command_.clear();
  {
    std::lock_guard lock(shared_.mutex);
    ++shared_.stats.conversations;
  }
  Log("\"SYN\" received");
  if (const Outcome o = Answer(FaultPoint::SynEcho, kSynWord); o != Outcome::Ok) {
    return o;
  }
  std::vector<std::uint8_t> word;
  if (const Outcome o = Expect(3, word); o != Outcome::Ok) {
    return o;
  }
  // From here on faults, scripts, error texts and upload records are keyed by this word. It is
  // stored before the lookup, so unknown words appear in the stats too.
  command_.assign(word.begin(), word.end());
  {
    std::lock_guard lock(shared_.mutex);
    shared_.stats.commands.push_back(command_);
  }
  Log("command " + Printable(word));
  const Command* command = FindCommand(command_);
  if (command == nullptr) {
    const std::string unknown = Printable(word);
    // Leaves the error without a prefix; the raw bytes might not be printable, and the message
    // already holds a readable form.
    command_.clear();
    return ProtocolError("unknown command word " + unknown);
  }
  switch (command->kind) {
    case Command::Kind::ValueQuery:
      return ValueQuery(*command);
    case Command::Kind::SectionUpload:
      return SectionUpload(*command);
    case Command::Kind::SoundUpload:
      return SoundUpload(*command);
  }
  return Outcome::Over;
}

// Order on the line: "DAT" out, ACK in, two value bytes out, the same two back, ACK out, "END" in,
// ACK out. The value is fixed at the start, so the echo is compared with what was meant even if a
// fault changed the bytes sent.
DeviceSession::Outcome DeviceSession::ValueQuery(const Command& command) {
  std::vector<std::uint8_t> value(2);
  {
    std::lock_guard lock(shared_.mutex);
    std::uint16_t word = 0;
    switch (command.part) {
      case Part::Main:
        word = VersionWord{shared_.mainVersion, shared_.modelCode}.Encode();
        break;
      case Part::Sub:
        word = VersionWord{shared_.subVersion, 0}.Encode();
        break;
      case Part::Gps:
        word = VersionWord{shared_.gpsVersion, 0}.Encode();
        break;
      case Part::Sound:
        // With low 1 and high 2 the word is 0x0201, which goes out as 01 02.
        word = static_cast<std::uint16_t>(shared_.soundVersionLow | shared_.soundVersionHigh << 8);
        break;
    }
    // Low byte first. The lock ends with this block, before the slow exchange on the line begins.
    value = {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)};
  }
  if (const Outcome o = Answer(FaultPoint::ReplyWord, command.replyWord); o != Outcome::Ok) {
    return o;
  }
  bool acked = false;
  if (const Outcome o = ExpectAckOrNak("\"DAT\"", &acked); o != Outcome::Ok) {
    return o;
  }
  if (!acked) {
    return Fail(Outcome::Over, "the tool refused \"DAT\"");
  }
  if (const Outcome o = Answer(FaultPoint::Value, value); o != Outcome::Ok) {
    return o;
  }
  std::vector<std::uint8_t> echo;
  if (const Outcome o = Expect(2, echo); o != Outcome::Ok) {
    return o;
  }
  // A wrong echo is not retried: the device refuses it and the conversation is over.
  if (echo != value) {
    RecordError("value echo " + Hex(echo) + " differs from " + Hex(value));
    line_.Write({kNak});
    line_.DrainUntilQuiet(kDrainQuiet, kDrainLimit);
    return Outcome::Over;
  }
  if (const Outcome o = Answer(FaultPoint::ValueAck, {kAck}); o != Outcome::Ok) {
    return o;
  }
  if (const Outcome o = ExpectWord(kEndWord); o != Outcome::Ok) {
    return o;
  }
  if (const Outcome o = Answer(FaultPoint::EndAck, {kAck}); o != Outcome::Ok) {
    return o;
  }
  Log(command_ + " answered with " + Hex(value));
  // Over is also the outcome of success, since one conversation serves one command.
  return Outcome::Over;
}

// Repeats count, echo and reply until the tool confirms with ACK. After a NAK the tool sends the
// count anew, and the last one read is what blocks holds. Echoes that were withheld use up
// attempts as well.
DeviceSession::Outcome DeviceSession::AgreeCount(std::size_t countBytes, std::uint32_t& blocks) {
  for (int attempt = 0; attempt < kMaxCountAttempts; ++attempt) {
    std::vector<std::uint8_t> count;
    if (const Outcome o = Expect(countBytes, count); o != Outcome::Ok) {
      return o;
    }
    // Only the last two bytes carry the count, so a four-byte count must begin with zeros.
    if (countBytes == 4 && (count[0] != 0 || count[1] != 0)) {
      return ProtocolError("block count " + Hex(count) + " does not start with 00 00");
    }
    // Low byte first: 00 00 2C 01 gives 0x2C + 0x01 * 256 = 300 blocks. Two bytes limit the count
    // to 65535, and 0 is accepted.
    blocks = count[countBytes - 2] | static_cast<std::uint32_t>(count[countBytes - 1]) << 8;
    Answered how = Answered::Normal;
    if (const Outcome o = Answer(FaultPoint::CountEcho, count, &how); o != Outcome::Ok) {
      return o;
    }
    if (how == Answered::Withheld) {
      continue;  // the tool times out and sends the count again, without a NAK
    }
    bool acked = false;
    if (const Outcome o = ExpectAckOrNak("the count echo", &acked); o != Outcome::Ok) {
      return o;
    }
    if (acked) {
      Log("block count " + std::to_string(blocks) + " agreed");
      return Outcome::Ok;
    }
  }
  return ProtocolError("the block count was not agreed after " + std::to_string(kMaxCountAttempts) +
                       " attempts");
}

// Takes the blocks strictly in order. Each one is a number to acknowledge (if numbered), then data
// with a checksum; both steps repeat on their own until the device's ACK has gone out unaltered.
// With 0 blocks it returns Ok at once.
DeviceSession::Outcome DeviceSession::ReceiveBlocks(std::size_t uploadIndex, std::uint32_t blocks,
                                                    bool numbered, std::size_t blockSize) {
  for (std::uint32_t i = 0; i < blocks; ++i) {
    if (numbered) {
      int attempts = 0;
      for (;; ++attempts) {
        if (attempts == kMaxBlockAttempts) {
          return ProtocolError("block number " + std::to_string(i) + " never came");
        }
        std::vector<std::uint8_t> number;
        if (const Outcome o = Expect(2, number); o != Outcome::Ok) {
          return o;
        }
        const std::uint32_t got = number[0] | static_cast<std::uint32_t>(number[1]) << 8;
        // The number on the wire has 16 bits and starts at 0 for the first block.
        if (got != (i & 0xFFFF)) {
          // Recorded, and refused: the tool sends the number again (and gives up after five).
          RecordError("block number " + std::to_string(got) + " where " + std::to_string(i) +
                      " was expected");
          if (!line_.Write({kNak})) {
            return Outcome::Gone;
          }
          continue;
        }
        Answered how = Answered::Normal;
        if (const Outcome o = Answer(FaultPoint::BlockNumberAck, {kAck}, &how); o != Outcome::Ok) {
          return o;
        }
        // If the ACK was altered the tool has not understood it, so the same number is expected
        // again.
        if (how == Answered::Normal) {
          break;
        }
      }
    }
    for (int attempts = 0;; ++attempts) {
      if (attempts == kMaxBlockAttempts) {
        return ProtocolError("block " + std::to_string(i) + " refused too often");
      }
      std::vector<std::uint8_t> block;
      // The extra byte is the checksum: 513 bytes for a section block, 1025 for a sound block.
      if (const Outcome o = Expect(blockSize + 1, block); o != Outcome::Ok) {
        // Some bytes came but the block did not complete: counted as torn, on top of what Expect
        // recorded. An interruption is the simulator's own doing and is left out.
        if (!block.empty() && o != Outcome::Interrupted) {
          {
            std::lock_guard lock(shared_.mutex);
            ++shared_.stats.tornBlocks;
          }
          Log("block " + std::to_string(i) + ": only " + std::to_string(block.size()) + " of " +
              std::to_string(blockSize + 1) + " bytes came");
        }
        return o;
      }
      // The checksum is the XOR of the data bytes: 01, 02 and 04 would give 07.
      std::uint8_t checksum = 0;
      for (std::size_t k = 0; k < blockSize; ++k) {
        checksum ^= block[k];
      }
      if (checksum != block[blockSize]) {
        {
          std::lock_guard lock(shared_.mutex);
          ++shared_.stats.protocolErrors;
          ++shared_.uploads[uploadIndex].blockRetries;
          shared_.stats.errors.push_back(command_ + ": block " + std::to_string(i) +
                                         " has a wrong checksum");
        }
        Log("block " + std::to_string(i) + ": wrong checksum, NAK");
        if (!line_.Write({kNak})) {
          return Outcome::Gone;
        }
        // Only the data is awaited again; the block number stays acknowledged.
        continue;
      }
      Answered how = Answered::Normal;
      const Outcome o = Answer(FaultPoint::BlockAck, {kAck}, &how, [&](Answered result) {
        std::lock_guard lock(shared_.mutex);
        ReceivedUpload& upload = shared_.uploads[uploadIndex];
        // Stored only if the tool can understand the ACK. After an altered one it sends the block
        // again, and storing both would put the data in twice.
        if (result == Answered::Normal) {
          upload.data.insert(upload.data.end(), block.begin(),
                             block.begin() + static_cast<long>(blockSize));
        } else {
          ++upload.blockRetries;
        }
      });
      if (o != Outcome::Ok) {
        return o;
      }
      if (how == Answered::Normal) {
        break;
      }
    }
  }
  return Outcome::Ok;
}

// Takes "END" and closes the upload. The upload is marked complete, and the versions change, only
// if the final ACK goes out unaltered.
DeviceSession::Outcome DeviceSession::FinishUpload(std::size_t uploadIndex) {
  if (const Outcome o = ExpectWord(kEndWord); o != Outcome::Ok) {
    return o;
  }
  const Outcome o = Answer(FaultPoint::EndAck, {kAck}, nullptr, [&](Answered result) {
    if (result != Answered::Normal) {
      return;
    }
    // Works on a copy, so the mutex is free again when ApplyAcceptedVersion, which locks it too,
    // is called.
    ReceivedUpload upload;
    {
      std::lock_guard lock(shared_.mutex);
      shared_.uploads[uploadIndex].endAcknowledged = true;
      upload = shared_.uploads[uploadIndex];
    }
    Log(command_ + ": " + std::to_string(upload.data.size()) + " bytes taken");
    ApplyAcceptedVersion(uploadIndex, upload);
  });
  // The upload is the whole conversation, so success becomes Over; other outcomes pass through.
  return o == Outcome::Ok ? Outcome::Over : o;
}

// Compares the finished upload with the expected image and, if they agree, lets the device report
// the new version from now on. With no expected image nothing is checked and the versions stay.
void DeviceSession::ApplyAcceptedVersion(std::size_t uploadIndex, const ReceivedUpload& upload) {
  if (!shared_.expected) {
    return;
  }
  const ExpectedPart* part = shared_.expected->ForCommand(upload.command);
  // Every byte must agree, and so must the length; a command without a present part counts as a
  // mismatch.
  const bool matches = part != nullptr && part->present && part->wire == upload.data;
  std::lock_guard lock(shared_.mutex);
  ReceivedUpload& stored = shared_.uploads[uploadIndex];
  stored.checkedAgainstImage = true;
  stored.matchesImage = matches;
  // Entered directly instead of through RecordError, which would take the mutex that is already
  // held here.
  if (!matches) {
    ++shared_.stats.protocolErrors;
    shared_.stats.errors.push_back(
        upload.command + ": the data taken (" + std::to_string(upload.data.size()) +
        " bytes) differ from the expected image (" +
        std::to_string(part != nullptr ? part->wire.size() : 0) + " bytes)");
    return;
  }
  // The data is right but carries no known version, so the old one stays.
  if (!part->versionKnown) {
    return;
  }
  // The lookup cannot fail: the command was found in the same table before its upload began.
  switch (FindCommand(upload.command)->part) {
    case Part::Main:
      shared_.mainVersion = part->version;
      break;
    case Part::Sub:
      shared_.subVersion = part->version;
      break;
    case Part::Gps:
      shared_.gpsVersion = part->version;
      break;
    case Part::Sound:
      shared_.soundVersionLow = part->soundVersion[0];
      shared_.soundVersionHigh = part->soundVersion[1];
      break;
  }
}

// After the reply word the tool answers with ACK or NAK. The blocks that follow are numbered, 512
// bytes long, and announced by a four-byte count.
DeviceSession::Outcome DeviceSession::SectionUpload(const Command& command) {
  if (const Outcome o = Answer(FaultPoint::ReplyWord, command.replyWord); o != Outcome::Ok) {
    return o;
  }
  bool acked = false;
  if (const Outcome o = ExpectAckOrNak("the reply word", &acked); o != Outcome::Ok) {
    return o;
  }
  if (!acked) {
    return Fail(Outcome::Over, "the tool refused the reply word");
  }
  return TakeBlocks(4, true, kSectionBlockBytes);
}

// Differs from a section upload in the handshake: the reply is "SYN" and the tool must send "SYN"
// back instead of an ACK. The count has two bytes and the 1024-byte blocks come without numbers.
DeviceSession::Outcome DeviceSession::SoundUpload(const Command& command) {
  if (const Outcome o = Answer(FaultPoint::ReplyWord, command.replyWord); o != Outcome::Ok) {
    return o;
  }
  if (const Outcome o = ExpectWord(kSynWord); o != Outcome::Ok) {
    return o;
  }
  return TakeBlocks(2, false, kSoundBlockBytes);
}

// What a section upload and the sound upload share once the device is ready: "RDY", the
// block count and its echo, the go-ahead, the blocks and "END".
DeviceSession::Outcome DeviceSession::TakeBlocks(std::size_t countBytes, bool numbered,
                                                 std::size_t blockSize) {
  // The record is created before "RDY" goes out, so an upload that breaks off early still shows
  // up, without endAcknowledged. The index is kept rather than a reference, which a growing list
  // could invalidate.
  std::size_t index;
  {
    std::lock_guard lock(shared_.mutex);
    ReceivedUpload upload;
    upload.command = command_;
    shared_.uploads.push_back(std::move(upload));
    index = shared_.uploads.size() - 1;
  }
  if (const Outcome o = Answer(FaultPoint::Ready, kReadyWord); o != Outcome::Ok) {
    return o;
  }
  std::uint32_t blocks = 0;
  if (const Outcome o = AgreeCount(countBytes, blocks); o != Outcome::Ok) {
    return o;
  }
  {
    std::lock_guard lock(shared_.mutex);
    // Set only once the tool has confirmed the count.
    shared_.uploads[index].announcedBlocks = blocks;
  }
  // A further ACK after the tool's own; the first block is read only after it.
  if (const Outcome o = Answer(FaultPoint::GoAhead, {kAck}); o != Outcome::Ok) {
    return o;
  }
  if (const Outcome o = ReceiveBlocks(index, blocks, numbered, blockSize); o != Outcome::Ok) {
    return o;
  }
  return FinishUpload(index);
}

}  // namespace orvan::sim
