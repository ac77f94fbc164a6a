// The state of one update run that the run's frame and its phases share: the outcome, the
// shared retry counter, the run's own reading of the image header, the work plan, the progress
// arithmetic, the transfer buffer and the image file. One run owns one RunState on the update
// thread; nothing else touches it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "image/image_file.h"
#include "image/image_format.h"
#include "protocol/engine_events.h"
#include "protocol/stop_request.h"
#include "serial/link.h"
#include "serial/protocol.h"
#include "serial/serial_port.h"
#include "update/run_update.h"

namespace orvan {

// How a phase (or a step of the run's frame) hands control back to the run.
enum class PhaseEnd {
  Done,       // go on with the next phase
  Abort,      // outcome Failure; continue at the end of the run (the failure text)
  FileError,  // the file-error exit: "File incorrect!" at once
};

// Whether the run has failed so far: every abort, and an "END" that the device did not
// acknowledge, make it a failure; nothing makes a failure a success again.
enum class RunOutcome { Success, Failure };

inline constexpr std::uint8_t kMaxFailures = 5;  // the fifth consecutive failure aborts

// One section (Main, Sub or GPS) as the run sees it.
struct SectionRun {
  std::uint32_t extent = 0;  // room in the file: sectionExtent of the header's size field
  bool send = true;          // the work plan sends it
  std::uint32_t blocks = 0;  // 512-byte blocks it sends (0 when not sent)
  std::uint8_t span = 0;     // progress units of its handshake (HandshakeSpan of blocks)
};

struct RunState {
  RunState(const RunInputs& runInputs, CSerialPort& runPort, EngineEvents& runEvents,
           const StopRequest& runStop, UpdateReport& runReport)
      : inputs(runInputs), port(runPort), events(runEvents), stop(runStop), report(runReport) {}

  const RunInputs& inputs;
  CSerialPort& port;
  EngineEvents& events;
  const StopRequest& stop;
  UpdateReport& report;
  ImageFile image;

  RunOutcome outcome = RunOutcome::Success;
  std::uint8_t retries = 0;

  // From the run's own reading of the header (RereadImageHeader), and the work plan.
  std::array<SectionRun, kSectionCount> sections{};
  std::uint32_t soundSize = 0;  // the sound size field; the sound phase adds its trailer
  ImageLayout layout;           // where the parts lie, by the run's own reading of the header
  std::uint32_t soundBlocks = 0;
  std::uint8_t soundSpan = 0;
  std::uint32_t progressTotal = 0;
  std::uint32_t progressBase = 0;  // where the running section phase begins

  std::optional<RunPhase> lastPhase;  // the phase that began last
  TrailerTag tagRead{};               // the tag of the trailer read last
  // The port's received count when the step that waits for an answer began (see run_failure.h).
  std::uint64_t heardMark = 0;
  // What goes over the line: a reply word in its first bytes, a block (at most a sound block)
  // and its checksum on their way out, in one write.
  std::array<std::uint8_t, wire::kSoundBlockSize + 1> transfer{};
  std::unique_ptr<std::uint8_t[]> loadedData;  // Sub or GPS data while its phase runs

  SectionRun& Of(Section section) { return sections[static_cast<std::size_t>(section)]; }
  const SectionRun& Of(Section section) const {
    return sections[static_cast<std::size_t>(section)];
  }
  // The reply word at the start of the transfer buffer.
  ReplyWord Reply() { return std::span(transfer).first<wire::kWordSize>(); }
  // Where the section's data begin (a section the image has), and the sound data.
  std::uint64_t DataOffset(Section section) const { return layout.Of(section).dataOffset; }
  std::uint64_t SoundOffset() const { return layout.soundStart; }
  // Where the sound phase reads the sound trailer's magic and tag, given the sound size with
  // the trailer's 7 bytes added (in 32 bits, as the phase holds it).
  std::uint64_t SoundTrailerOffset(std::uint32_t soundSizeWithTrailer) const;

  // A phase begins: reported, and its status text kept for the report.
  void StartPhase(RunPhase phase);
  // The last phase is over (the dialog clears its status line).
  void EndPhases();
  void Position(std::uint32_t position);
  // A stop was requested: the run ends at its next safe point, before the next write.
  bool Stopping() const { return stop.Requested(); }
  // "FW Overwrite", as the run's inputs answer it now.
  bool OverwriteChecked() const {
    return inputs.questions != nullptr ? inputs.questions->OverwriteChecked() : inputs.overwrite;
  }
  // A failed attempt of the current step: true when it was the fifth in a row.
  bool CountFailure() { return ++retries == kMaxFailures; }
  void FillTransfer(std::size_t count, std::uint8_t value);
  // A step that waits for the device's answer begins: what comes from here on is its answer.
  void MarkStep() { heardMark = port.ReceivedCount(); }
};

// 10 x (blocks div 90), kept in 8 bits: the progress units a phase spends on its handshake.
std::uint8_t HandshakeSpan(std::uint32_t blocks);

}  // namespace orvan
