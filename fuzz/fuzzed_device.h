// The device side of the update fuzzer: the simulator's device (sim/device_session.h) at the
// far end of an in-memory port, on the fake clock whose time the tool's reads and sleeps move
// on (tests/support/memory). At every fault point (sim/device_simulator.h) the device sends
// what the fuzzer's input says, when it says (sim/answer_script.h); and the line is watched for
// what the tool must not do.
//
// What the device took is recorded as the simulator records it, so that the fuzzer can hold a
// "completed" run to the rule; and the waits of the tool are measured on the fake clock.
//
// Input (after the fuzzer's own header): one record per fault point the device reaches, in
// order: [delay][length][bytes]. delay: d < 128 is d ms, else (d - 128) * 32 + 128 ms (up to
// about 4.2 s). length 0: nothing is sent (silence); 0xFE: the normal answer; 0xFF: the device
// is unplugged; otherwise that many bytes follow. When the records run out, every answer is the
// normal one at once. At the beacon the bytes come in the beacon's place after the delay, and
// the beacon goes on after them.
//
// Threading: the thread of the run under test uses it, the device's turns included
// (memory_device.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "answer_script.h"
#include "device_simulator.h"
#include "expected_image.h"
#include "fake_clock.h"
#include "memory_device.h"

namespace orvan::fuzz {

inline constexpr std::uint8_t kRecordSilence = 0x00;
inline constexpr std::uint8_t kRecordNormal = 0xFE;
inline constexpr std::uint8_t kRecordUnplug = 0xFF;

// The delay byte of a record for a delay in ms (rounded down to what the byte can say).
std::uint8_t EncodeDelay(std::uint32_t ms);
std::uint32_t DecodeDelay(std::uint8_t byte);

// What the device took in one upload (as the simulator's ReceivedUpload), and what the line
// showed of it.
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

class FuzzedDevice : private sim::AnswerScript, private test::MemoryDevice::Observer {
 public:
  FuzzedDevice(test::FakeClock& clock, const sim::ExpectedImage& expected,
               const std::uint8_t* records, std::size_t size, FindingHandler onFinding);

  // The far end of the in-memory port.
  test::MemoryLineEnd& Line() { return device_; }

  std::vector<TakenUpload> Uploads() const;
  // Upload command words the tool wrote (three single-byte writes), in order.
  const std::vector<std::string>& UploadWordsSent() const { return wordsSent_; }

 private:
  // sim::AnswerScript: the answer the input gives at a fault point.
  sim::ScriptedAnswer At(sim::FaultPoint point, const std::string& command,
                         const std::vector<std::uint8_t>& normal) override;
  // test::MemoryDevice::Observer
  void ToolActed() override;  // the tool's wait is over
  void ToolClosed() override;
  void ToolWrote(const std::uint8_t* bytes, std::size_t count) override;
  void ToolRead(std::uint8_t byte, std::uint64_t serial) override;
  void DeviceWrote(std::size_t count, std::size_t unread) override;

  void MarkOutOfStep();  // see TakenUpload::outOfStep
  void CheckWaits();
  void Finding(const std::string& what);

  struct UploadNotes {
    bool outOfStep = false;
    std::optional<std::uint8_t> endAnswerRead;
    bool endAnswerFresh = false;
  };

  test::FakeClock& clock_;
  const std::uint8_t* records_;
  std::size_t left_;
  FindingHandler onFinding_;

  bool conversing_ = false;            // from the "SYN" echo to the next beacon
  bool outOfStep_ = false;             // of the current conversation
  std::vector<UploadNotes> notes_;     // one per upload, as the device's uploads
  std::optional<std::size_t> upload_;  // the upload of the current conversation
  std::vector<std::string> wordsSent_;
  std::string wordWritten_;  // the single-byte writes in a row
  // After the tool's "END": the first byte it reads is its answer; bytes numbered from
  // endSerial_ on were sent after the "END".
  bool awaitingEndAnswer_ = false;
  std::uint64_t endSerial_ = 0;

  // The tool's waits: since its last act, and the deadline of a withheld answer while the
  // conversation was in step with the tool.
  std::uint64_t lastAct_ = 0;
  bool inStep_ = true;
  std::optional<std::uint64_t> answerDeadline_;
  std::string answerPoint_;

  // Last: its thread calls back into the members above.
  test::MemoryDevice device_;
};

}  // namespace orvan::fuzz
