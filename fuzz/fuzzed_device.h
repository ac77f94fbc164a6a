// The device side of the update fuzzer: the far end of an in-memory port (memory_serial.h), a
// device that follows the protocol (spelled on the device's side, sim/device_protocol.h) and
// answers at every fault point (sim/fault_plan.h) with what the fuzzer's input says, when it
// says, on the fake clock whose time the tool's reads move on.
//
// What the device took is recorded as the simulator records it, so that the fuzzer can hold a
// "completed" run to the rule; and the waits of the tool are measured on the fake clock.
//
// Input (after the fuzzer's own header): one record per fault point the device reaches, in
// order: [delay][length][bytes]. delay: d < 128 is d ms, else (d - 128) * 32 + 128 ms (up to
// about 4.2 s). length 0: nothing is sent (silence); 0xFE: the normal answer; 0xFF: the device
// is unplugged; otherwise that many bytes follow. When the records run out, every answer is the
// normal one at once. At the beacon the bytes come first and the beacon goes on after them.
//
// Threading: one thread (the update thread of the run under test) uses all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "device_protocol.h"
#include "device_simulator.h"
#include "expected_image.h"
#include "fake_clock.h"
#include "memory_serial.h"

namespace orvan::fuzz {

inline constexpr std::uint8_t kRecordSilence = 0x00;
inline constexpr std::uint8_t kRecordNormal = 0xFE;
inline constexpr std::uint8_t kRecordUnplug = 0xFF;

// The delay byte of a record for a delay in ms (rounded down to what the byte can say).
std::uint8_t EncodeDelay(std::uint32_t ms);
std::uint32_t DecodeDelay(std::uint8_t byte);

// What the fuzzed device took in one upload, as the simulator's ReceivedUpload.
struct TakenUpload {
  std::string command;
  std::vector<std::uint8_t> data;
  bool endAcknowledged = false;
  bool matchesImage = false;
  // The device spoke out of step in this conversation: more bytes than an answer, or an answer
  // behind bytes of its own that the tool had not read yet. The tool then takes some byte for
  // the answer to a later request than the one it was sent for, and no tool can see where: a
  // block taken out of frame still passes the 8-bit XOR (any 513 bytes in a row of a block and
  // its checksum sent again and again XOR to 0). What the device took is then not held to the
  // image; the tool is still held to the answer it read to its "END".
  bool outOfStep = false;
  // The byte the tool took for the answer to its last "END" of the conversation, and whether
  // the device sent it after that "END" (not a byte left on the line from before).
  std::optional<std::uint8_t> endAnswerRead;
  bool endAnswerFresh = false;
};

// A finding: what the tool did that it must not do (the fuzzer traps on it).
using FindingHandler = void (*)(const std::string& what);

class FuzzedDevice : public test::MemoryLineEnd {
 public:
  FuzzedDevice(test::FakeClock& clock, const sim::ExpectedImage& expected,
               const std::uint8_t* records, std::size_t size, FindingHandler onFinding);

  // The tool's side of the line (the in-memory port calls these).
  bool Present() override { return !unplugged_; }
  void Configured(std::uint32_t baud) override;
  void Written(const std::uint8_t* buffer, std::size_t count) override;
  void Purged(unsigned flags) override;
  void Closed() override;
  std::optional<std::uint64_t> NextArrival() override;
  std::uint8_t TakeByte() override;

  const std::vector<TakenUpload>& Uploads() const { return uploads_; }
  // Upload command words the tool wrote (three single-byte writes), in order.
  const std::vector<std::string>& UploadWordsSent() const { return wordsSent_; }

 private:
  enum class State {
    Idle,         // waiting for the tool to listen at the search rate
    Beacon,       // beaconing while the tool listens; "SYN" is taken after 0xFE x3
    Syn,          // armed: waiting for "SYN" at the exchange rate
    Command,      // "SYN" echoed: waiting for the command word
    ReplyAck,     // the reply word sent: waiting for ACK or NAK
    SoundSyn,     // "VUD" answered with "SYN": waiting for the tool's "SYN"
    ValueEcho,    // the value sent: waiting for its echo
    End,          // waiting for "END"
    Count,        // waiting for the block count
    CountAck,     // the count echoed: waiting for ACK or NAK
    BlockNumber,  // waiting for the next block's number
    Block,        // waiting for a block and its checksum
    Over,         // the conversation is over (or spoiled): nothing more until the next search
  };
  struct Answer {
    std::uint32_t delayMs = 0;
    bool normal = true;  // the device meant its answer and it came in time
    bool unplug = false;
    bool silent = false;
  };

  Answer Respond(sim::FaultPoint point, const std::vector<std::uint8_t>& normal);
  void Enqueue(const std::vector<std::uint8_t>& bytes, std::uint64_t at);
  void Refuse();                                           // a NAK at once
  void MarkOutOfStep();                                    // see TakenUpload::outOfStep
  void NoteRead(std::uint64_t serial, std::uint8_t byte);  // the tool took a byte of the line
  void Expect(State state, std::size_t bytes);
  void OnBytes();  // a request of the tool is complete in received_
  void StartBeacon();
  void StartUpload();
  void FinishUpload();
  void Act();  // the tool did something: its wait is over
  void CheckWaits();
  void Finding(const std::string& what);

  test::FakeClock& clock_;
  const sim::ExpectedImage& expected_;
  const std::uint8_t* records_;
  std::size_t left_;
  FindingHandler onFinding_;

  bool unplugged_ = false;
  std::uint32_t baud_ = 0;
  State state_ = State::Idle;
  std::size_t need_ = 0;
  std::vector<std::uint8_t> received_;
  int answerBytesSeen_ = 0;  // 0xFE of the beacon answer
  std::string command_;
  const sim::Command* commandInfo_ = nullptr;
  std::vector<std::uint8_t> value_;
  std::uint32_t blocks_ = 0, block_ = 0;
  int attempts_ = 0;
  bool numbered_ = true;
  std::size_t blockSize_ = 0, countSize_ = 0;
  std::vector<TakenUpload> uploads_;
  std::optional<std::size_t> upload_;  // the upload of the current conversation
  bool outOfStep_ = false;             // of the current conversation
  std::vector<std::string> wordsSent_;
  std::string wordWritten_;  // the single-byte writes in a row
  // After the tool's "END": the first byte it reads is its answer; bytes numbered from
  // endSerial_ on were sent after the "END".
  bool awaitingEndAnswer_ = false;
  std::uint64_t endSerial_ = 0;

  struct LineByte {
    std::uint64_t at;  // arrival time
    std::uint8_t byte;
    std::uint64_t serial;  // the device's bytes numbered in the order it sent them
  };
  std::deque<LineByte> line_;
  std::uint64_t nextSerial_ = 0;
  std::optional<std::uint64_t> nextBeacon_;  // beacon bytes from then on

  // The tool's waits: since its last act, and the deadline of a withheld answer while the
  // conversation was in step with the tool.
  std::uint64_t lastAct_ = 0;
  bool inStep_ = true;
  std::optional<std::uint64_t> answerDeadline_;
  std::string answerPoint_;
};

}  // namespace orvan::fuzz
