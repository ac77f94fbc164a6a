// The device simulator: plays the display device on a pseudo-terminal. While it waits it
// sends the beacon 0xFD at 4800 baud; after 0xFE three times it stops the beacon and waits
// for "SYN"; it answers the version queries ("KNV", "KDV", "VWG", "RVV"), the section
// uploads ("KSU", "KRU", "USG") and the sound upload ("VUD") byte for byte, checks what it
// receives, and returns to the beacon after each conversation.
//
// Line behaviour the tool can rely on:
// - The beacon goes out only while the tool's side is set to 4800 baud (at another rate a
//   real line would deliver garbage), and never after the tool's 0xFE has arrived. After the
//   answer it pauses for 200 ms, then comes back (a search is not always followed by a
//   conversation); "SYN" is taken until 2 s after the answer.
// - Conversation bytes must arrive at 115200 baud; others count as garbled (protocol error).
// - The device answers at once and waits up to 3 s for the tool's next byte. A tool that sets
//   its side to 4800 baud again has left the conversation: the device goes back to its beacon
//   at once (counted in SimStats::abandoned, not as an error).
// - What an answer means (block taken, upload accepted, versions) is recorded before the
//   answer is sent, so a tool can look at Uploads()/Stats() as soon as it has the answer.
//
// Threading: Start() runs the device on its own thread and returns once that thread runs;
// every other member may be called from any thread while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvan::sim {

// Where in the conversation a fault is injected.
enum class FaultPoint {
  None,
  Beacon,          // the beacon the tool's search listens for, around the next conversation
  SynEcho,         // the echo of "SYN"
  ReplyWord,       // "DAT" / "4ND" / "RDN" / "NDG" / "SYN" answering "VUD"
  Value,           // the two value bytes of a version query
  ValueAck,        // ACK after the host's echo of a value
  Ready,           // "RDY"
  CountEcho,       // echo of the block count
  GoAhead,         // the byte after the count is acknowledged
  BlockNumberAck,  // ACK of a section block number
  BlockAck,        // ACK of a block (section or sound)
  EndAck,          // ACK of "END"
};

enum class FaultKind {
  None,
  Silence,      // send nothing at that point (and ignore the rest of the conversation);
                // at CountEcho only the echo is missing: the tool sends the count again
  WrongBytes,   // send a wrong answer of the right length (e.g. "SYM" for "SYN", NAK for ACK)
  ShortAnswer,  // send only the first byte(s) of the answer
  StrayByte,    // send one stray byte before the answer (e.g. 0x00 then "RDY")
  Nak,          // answer NAK (blocks, block numbers, go-ahead)
  Unplug,       // close the pseudo-terminal at that point (the tool sees the port vanish)
  Late,         // send the answer only after the tool has stopped waiting for it
                // (ToolWaitMs of the point, and a margin)
  Double,       // send the answer twice
};
// At the beacon a fault lasts kBeaconFaultSpan from the moment the tool first listens:
// silence and late send no beacon, wrong and nak send another byte in its place, short sends
// one beacon byte only, stray sends 0x00 first and then the beacon, double sends each beacon
// byte twice, unplug closes the pseudo-terminal.

struct Fault {
  FaultPoint point = FaultPoint::None;
  FaultKind kind = FaultKind::None;
  std::string command;  // only in conversations with this command word ("" = any); the
                        // command is not known yet at SynEcho, so only "" matches there
  int times = 1;        // how many times in a row it happens (e.g. NAK a block 4 times)
  int skip = 0;         // let this many occurrences pass first (e.g. fault at block 3)
};

// A fault point the device reached, numbered as faults name it: the fault
// "point:KIND:1:occurrence:command" strikes exactly here in a run that goes the same way.
struct FaultPointVisit {
  FaultPoint point = FaultPoint::None;
  std::string command;  // "" at the beacon and the "SYN" echo (the command is not known yet)
  int occurrence = 0;   // how often this point (with this command) was reached before
  FaultKind injected = FaultKind::None;
  std::vector<std::uint8_t> sent;  // what the device sent there
  std::uint32_t delayMs = 0;       // how long it held the answer back (a late answer)
};

struct SimConfig {
  std::uint8_t modelCode = 3;
  std::uint16_t mainVersion = 100, subVersion = 100, gpsVersion = 100;  // 0: "no version"
  std::uint8_t soundVersionLow = 1, soundVersionHigh = 0;  // the two bytes "RVV" returns
  // Image the device will receive: after an accepted upload the device reports that
  // section's trailer version (and, for sound, the version in the image's sound data).
  std::string expectedImagePath;
  bool pacing = false;  // bytes take their time on the line: 10 bits each at the tool's baud
  // With pacing, each byte the device sends takes this many times as long (gaps between the
  // bytes of an answer, as from a device that feeds its UART one byte at a time).
  int answerSlowdown = 1;
  std::vector<Fault> faults;
  bool recordFaultPoints = false;  // keep a FaultPointVisit for every fault point reached
  // Called from the device thread with one line about each step of a conversation (for
  // --verbose); empty: no log.
  std::function<void(const std::string&)> log;
};

// What the device took, in the order it took it.
struct ReceivedUpload {
  std::string command;  // "KSU", "KRU", "USG" or "VUD"
  std::uint32_t announcedBlocks = 0;
  std::vector<std::uint8_t> data;    // blocks as received (sound: in wire form)
  bool endAcknowledged = false;      // "END" came and was acknowledged
  std::uint32_t blockRetries = 0;    // blocks the device refused and received again
  bool checkedAgainstImage = false;  // an expected image was given and "END" was acknowledged
  bool matchesImage = false;         // then: data are byte for byte what the image holds
};

struct SimStats {
  std::uint32_t conversations = 0;
  std::uint32_t beaconAnswers = 0;
  std::uint32_t protocolErrors = 0;   // bytes the device did not expect (bad checksum,
                                      // wrong block number, wrong baud rate, ...)
  std::vector<std::string> errors;    // what went wrong, in plain words
  std::vector<std::string> commands;  // command words received, in order
  std::uint32_t abandoned = 0;  // conversations the tool left before "END" (not an error of the
                                // tool by itself: it leaves after a device fault)
  std::uint32_t faultsInjected = 0;
  // Blocks of which only a part came before the tool left the conversation (fell silent, went
  // back to its search or closed the line): a tool must never stop in the middle of a block.
  std::uint32_t tornBlocks = 0;
  std::vector<FaultPointVisit> faultPoints;  // with SimConfig::recordFaultPoints, in order
};

class DeviceSimulator {
 public:
  explicit DeviceSimulator(SimConfig config);
  ~DeviceSimulator();  // Stop()
  DeviceSimulator(const DeviceSimulator&) = delete;
  DeviceSimulator& operator=(const DeviceSimulator&) = delete;

  bool Start(std::string* error = nullptr);  // creates the pseudo-terminal, starts the thread
  void Stop();
  const std::string& PortPath() const;  // the path the tool opens

  void Unplug();                              // close the pseudo-terminal (device gone)
  bool Replug(std::string* error = nullptr);  // a new pseudo-terminal (a new path)

  // Change what the device reports from now on.
  void SetVersions(std::uint16_t main, std::uint16_t sub, std::uint16_t gps);
  void SetModelCode(std::uint8_t modelCode);
  void SetFaults(std::vector<Fault> faults);

  std::vector<ReceivedUpload> Uploads() const;
  SimStats Stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvan::sim
