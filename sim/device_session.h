// The device's behaviour on one line: the beacon while it waits, then one conversation at a
// time ("SYN", a command word and what follows it), then the beacon again. The line is a
// DeviceStream: a pseudo-terminal (the simulator) or memory (tests, the update fuzzer). Runs on
// the device thread only; what other threads may read or change lives in DeviceShared under
// its mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answer_script.h"
#include "device_protocol.h"
#include "device_simulator.h"
#include "device_stream.h"
#include "expected_image.h"
#include "fault_plan.h"

namespace orvan::sim {

struct DeviceShared {
  mutable std::mutex mutex;
  std::uint8_t modelCode = 0;
  std::uint16_t mainVersion = 0, subVersion = 0, gpsVersion = 0;
  std::uint8_t soundVersionLow = 0, soundVersionHigh = 0;
  FaultPlan faults;
  SimStats stats;
  std::vector<ReceivedUpload> uploads;
  std::optional<ExpectedImage> expected;                     // set before the thread starts
  std::function<void(const std::string&)> log;               // set before the thread starts
  bool recordFaultPoints = false;                            // set before the thread starts
  std::map<std::pair<FaultPoint, std::string>, int> visits;  // fault points reached so far
  AnswerScript* script = nullptr;  // set before the thread starts; decides instead of `faults`

  // Versions, faults, log and recording as the configuration says (not the expected image).
  void Configure(const SimConfig& config);
};

enum class SessionEnd {
  Continue,     // a conversation ended (or the beacon was interrupted by nothing): go on
  Interrupted,  // the owner woke the device (stop, unplug, replug)
  Gone,         // the line broke
  Unplug,       // an injected fault asks to close the pseudo-terminal
};

class DeviceSession {
 public:
  DeviceSession(DeviceStream& line, DeviceShared& shared) : line_(line), shared_(shared) {}

  // Sends the beacon until the tool answers it and says "SYN", then holds that conversation.
  SessionEnd RunOnce();

 private:
  enum class Outcome { Ok, Over, Interrupted, Gone, Unplug };
  enum class Answered { Normal, Altered, Withheld };

  Outcome Beacon();
  Outcome Converse();
  // One per kind of command word (device_protocol.h), after the word has come.
  Outcome ValueQuery(const Command& command);
  Outcome SectionUpload(const Command& command);
  Outcome SoundUpload(const Command& command);
  Outcome TakeBlocks(std::size_t countBytes, bool numbered, std::size_t blockSize);
  Outcome AgreeCount(std::size_t countBytes, std::uint32_t& blocks);
  Outcome ReceiveBlocks(std::size_t uploadIndex, std::uint32_t blocks, bool numbered,
                        std::size_t blockSize);
  Outcome FinishUpload(std::size_t uploadIndex);

  // Sends the device's answer at a fault point, or what the injected fault makes of it.
  // `record` learns how the answer turned out before it is sent.
  Outcome Answer(FaultPoint point, const std::vector<std::uint8_t>& answer, Answered* how = nullptr,
                 const std::function<void(Answered)>& record = nullptr);
  Outcome Answer(FaultPoint point, std::string_view word, Answered* how = nullptr);
  // Answer, as the script says (DeviceShared::script).
  Outcome AnswerAsScripted(FaultPoint point, const std::vector<std::uint8_t>& answer, Answered* how,
                           const std::function<void(Answered)>& record);
  // Takes the fault planned for this point and, if asked to, records the visit (what was
  // sent is filled in by the caller through the returned index; -1 when not recorded).
  FaultKind TakeFault(FaultPoint point, const std::string& command, long* visit);
  void RecordSent(long visit, const std::vector<std::uint8_t>& sent, std::uint32_t delayMs);
  // Receives n bytes of the tool at the conversation's baud rate.
  Outcome Expect(std::size_t n, std::vector<std::uint8_t>& out);
  // ACK or NAK from the tool: *acked tells which; any other byte is a protocol error.
  Outcome ExpectAckOrNak(const char* after, bool* acked);
  Outcome ExpectWord(std::string_view word);

  void RecordError(const std::string& what);
  // Records the error and ignores the rest of the conversation.
  Outcome ProtocolError(const std::string& what);
  Outcome Fail(Outcome outcome, const std::string& what);
  void Log(const std::string& line);
  void ApplyAcceptedVersion(std::size_t uploadIndex, const ReceivedUpload& upload);

  DeviceStream& line_;
  DeviceShared& shared_;
  std::string command_;   // the current conversation's command word
  SimTime armedUntil_{};  // "SYN" is taken until then (after the beacon answer)
  SimTime beaconPausedUntil_{};
};

}  // namespace orvan::sim
