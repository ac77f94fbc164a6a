// What the engine (the detection cycles, the version query and the update run) reports, as
// typed events: a front-end formats them as it likes. The dialogs get them through ViewEvents
// (view_events.h), which turns them into the controls' texts, the progress bar and the boxes;
// the command line through observers of its own. Every event has a default that does nothing,
// so an observer implements only what it shows.
//
// Threading: events come on the thread that does the work (the detection thread, the update
// thread, or the caller's for a cycle or a query run directly), one at a time for one engine.
// An observer shared by several engines must lock for itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/image_format.h"

namespace orvan {

// A phase of the update run: one of the sections, or the sound data.
struct RunPhase {
  std::optional<Section> section;  // nothing: the sound data
  static RunPhase Sound() { return {}; }
  static RunPhase Of(Section section) { return {section}; }
  bool IsSound() const { return !section.has_value(); }
};

// The status line's text while the phase runs, as the dialog shows it and the command line
// names the phase: "UI", "RD", "GPS", "Sound data".
std::string_view PhaseStatusText(RunPhase phase);

// How a run, or the wait for the device before it, ended.
enum class RunResult {
  Completed,       // "Update completed!"
  Failed,          // the failure text
  FileIncorrect,   // "File incorrect!"
  FileOpenFailed,  // "File open failed!"
  ModelMismatch,   // "Not correct model! Update failed."
  // The dialogs' trusted key did not sign the image read (app/image_trust.h); nothing was sent.
  SignatureInvalid,
  NotDetected,     // no device answered (the wait before a run)
  PortInUse,       // every port searched was in use by another program (the wait)
  Interrupted,     // stopped on request (a stop request): no message is shown
};

// The step of the exchange at which a failed run gave up.
enum class FailedStep {
  Search,        // no device found on the ports searched
  Open,          // found, but its port could not be opened again at the exchange rate
  SynEcho,       // "SYN" was not echoed
  Tag,           // the trailer's tag did not name the phase (the tool's own check)
  ImageRead,     // the image could not be read, or its data not be held (the tool's own)
  CommandReply,  // the reply to the phase's command word
  Ready,         // "RDY"
  CountEcho,     // the echo of the block count
  GoAhead,       // the device's go-ahead for the blocks
  BlockNumber,   // the acknowledgement of a block's number
  Block,         // the acknowledgement of a block
  End,           // the acknowledgement of "END"
};

// What the device did at the step where the run gave up.
enum class DeviceDid {
  NotFound,     // its beacon came on no port searched
  PortInUse,    // every port searched was in use by another program
  PortLost,     // its port went away between the search and the open
  NoAnswer,     // no byte came in time
  WrongAnswer,  // bytes came, but not the expected ones
  Nak,          // it refused (NAK)
};

// Where a failed run failed: the phase, the step, the block (where the step is one block's),
// and what the device did (nothing when the tool itself gave up: a tag, a read of the image).
struct RunFailure {
  RunPhase phase;
  FailedStep step = FailedStep::Search;
  std::optional<std::uint32_t> block;
  std::optional<DeviceDid> device;
};

// How a version query ended.
enum class VersionQueryResult {
  MainRead,     // the device answered with its Main version
  MainNotRead,  // it did not: "Device not detected!"
  Cancelled,    // the owner is ending (the port's cancel): the query left everything alone
};

// One version as the device reported it, in the form versions are held: "%d" text, "0" when
// it was not read. For Main, also the model code of the word, when it was read.
struct VersionReading {
  Section section;
  std::string digits;
  std::optional<std::uint8_t> modelCode;
};

class EngineEvents {
 public:
  virtual ~EngineEvents() = default;

  // Detection cycles.
  virtual void OnDeviceAbsent() {}          // a search found no device
  virtual void OnDevicePresent() {}         // found again; its versions are known already
  virtual void OnVersionQueryStarting() {}  // found, and its versions are asked now
  virtual void OnVersionRead(const VersionReading& /*reading*/) {}
  virtual void OnVersionQueryEnded(VersionQueryResult /*result*/) {}

  // The update run, from the Start click to its end.
  virtual void OnRunStarting() {}  // the Start click; the run's thread follows
  // The run has the port: a detection cycle that was under way at the click has ended. What
  // that cycle showed on its way out (buttons, status) reached the window before this.
  virtual void OnRunHasPort() {}
  virtual void OnProgressRange(std::int32_t /*low*/, std::int32_t /*high*/) {}
  virtual void OnProgress(std::int32_t /*position*/) {}
  virtual void OnPhaseStarted(RunPhase /*phase*/) {}
  virtual void OnPhasesOver() {}  // the last phase ended (the status line is cleared)
  // A conversation's search waits for another program to let go of the device's port: its
  // name, and the programs that hold it ("python3 (pid 812)"; empty where the system does not
  // tell).
  virtual void OnPortWait(std::string_view /*port*/, std::string_view /*heldBy*/) {}
  // The run's result, with the words the dialog shows for it ("" for an interrupted run), and
  // for a failed run where it failed, when known.
  virtual void OnRunResult(RunResult /*result*/, std::string_view /*message*/,
                           const std::optional<RunFailure>& /*failure*/) {}
  virtual void OnRunFinished() {}  // the run gave the controls back
};

// What a run asks while it goes: whether "FW Overwrite" is checked. It is asked twice, before
// the work plan and before the sound phase, and must be answered without waiting.
class RunQuestions {
 public:
  virtual ~RunQuestions() = default;
  virtual bool OverwriteChecked() = 0;
};

}  // namespace orvan
