#include "update/section_upload.h"

#include <algorithm>
#include <new>

#include "serial/link.h"
#include "update/block_transfer.h"
#include "update/header_reread.h"
#include "update/run_failure.h"

namespace orvan {

namespace {

// Time-outs of a section phase, in the order the exchange reaches them (ms).
constexpr std::uint32_t kSynEchoMs = 100;
constexpr std::uint32_t kAcceptReplyMs = 100;
constexpr std::uint32_t kReadyMs = 1000;
constexpr std::uint32_t kReadySlackMs = 1000;
constexpr std::uint32_t kCountEchoMs = 100;
constexpr std::uint32_t kGoAheadMs = 100;
constexpr std::uint32_t kBlockNumberAckMs = 100;
constexpr std::uint32_t kBlockAckMs = 1000;
constexpr std::uint32_t kEndAckMs = 100;

constexpr int kSearchTries = 3;
constexpr std::size_t kBlockSize = wire::kSectionBlockSize;
// A section's padded data must split into whole blocks of the upload.
static_assert(kBlockSize == kSectionPaddingUnit);

// The progress bar of one phase: its marks, from its base in steps of span / stepDivisor.
class PhaseProgress {
 public:
  PhaseProgress(RunState& run, const SectionParams& params, std::uint32_t span)
      : run_(run), params_(params), base_(run.progressBase), step_(span / params.stepDivisor) {}

  void At(Mark mark) const {
    for (const ProgressMark& at : params_.marks) {
      if (at.mark == mark) {
        run_.Position(base_ + at.steps * step_);
      }
    }
  }
  void At(OpeningStep step) const {
    switch (step) {
      case OpeningStep::Found:
        return At(Mark::Found);
      case OpeningStep::Opened:
        return At(Mark::Opened);
      case OpeningStep::SynSent:
        return At(Mark::SynSent);
      case OpeningStep::SynEchoed:
        return At(Mark::SynEchoed);
    }
  }

 private:
  RunState& run_;
  const SectionParams& params_;
  std::uint32_t base_;
  std::uint32_t step_;
};

// Sub and GPS: the trailer check and the loading of the padded data into memory, before the
// port search. A read error or memory that cannot be had aborts: no made-up data is sent.
PhaseEnd LoadSection(RunState& run, Section section, std::uint32_t blocks) {
  const std::uint64_t dataOffset = run.DataOffset(section);
  run.image.SeekFromStart(dataOffset + run.Of(section).extent - kTrailerCheckBytes);
  const PhaseEnd trailer = CheckTrailerAtPosition(run, TrailerName(section));
  if (trailer != PhaseEnd::Done) {
    return trailer;
  }
  run.image.SeekFromStart(dataOffset);
  const std::size_t size = static_cast<std::size_t>(blocks) * kBlockSize;
  run.loadedData.reset(new (std::nothrow) std::uint8_t[size]);
  if (!run.loadedData) {
    return PhaseEnd::Abort;
  }
  const std::size_t got = run.image.Read(run.loadedData.get(), size);
  if (run.image.ReadFailed()) {
    return PhaseEnd::Abort;
  }
  std::fill(run.loadedData.get() + got, run.loadedData.get() + size, wire::kSectionBlockFill);
  return PhaseEnd::Done;
}

// "RDY" within 1000 ms; the Sub phase accepts one stray byte before it.
bool AwaitReady(RunState& run, const SectionParams& params) {
  CSerialPort& port = run.port;
  const ReplyWord reply = run.Reply();
  if (!port.ReadWithin(kReadyMs, reply.data(), reply.size())) {
    return false;
  }
  if (BytesAre(reply.data(), wire::kReady)) {
    return true;
  }
  // The word is taken from the three bytes after the stray one.
  std::uint8_t* const shifted = run.transfer.data() + 1;
  return params.readySlack && port.ReadByteWithin(kReadySlackMs, shifted[wire::kWordSize - 1]) &&
         BytesAre(shifted, wire::kReady);
}

// Sends one byte sequence until the device answers ACK: false on silence (at once) or on the
// fifth refusal in a row.
template <typename SendFn>
bool SendUntilAcknowledged(RunState& run, std::uint32_t timeoutMs, SendFn send) {
  CSerialPort& port = run.port;
  for (;;) {
    if (run.Stopping()) {
      return false;  // a refused byte sequence is not sent again
    }
    run.MarkStep();
    send();
    std::uint8_t answer = 0;
    if (!port.ReadByteWithin(timeoutMs, answer)) {
      return false;
    }
    if (answer == wire::kAck) {
      run.retries = 0;
      return true;
    }
    if (run.CountFailure()) {
      return false;
    }
  }
}

// Puts block i into the transfer buffer: Main reads it from the file (where the file ends the
// rest of the block stays blank), Sub and GPS copy it from the loaded data.
bool FillBlock(RunState& run, const SectionParams& params, std::uint32_t i) {
  std::uint8_t* block = run.transfer.data();
  if (params.streamedFromFile) {
    run.FillTransfer(kBlockSize, wire::kSectionBlockFill);
    run.image.Read(block, kBlockSize);
    return !run.image.ReadFailed();
  }
  std::copy_n(run.loadedData.get() + static_cast<std::size_t>(i) * kBlockSize, kBlockSize, block);
  return true;
}

}  // namespace

PhaseEnd UploadSection(RunState& run, Section section) {
  const SectionParams& params = ParamsFor(section);
  CSerialPort& port = run.port;
  const ReplyWord reply = run.Reply();
  const std::uint32_t blocks = run.Of(section).blocks;
  const std::uint32_t span = run.Of(section).span;
  const std::uint32_t base = run.progressBase;
  const PhaseProgress progress(run, params, span);

  if (run.Stopping()) {
    return PhaseEnd::Abort;
  }
  run.StartPhase(RunPhase::Of(section));
  if (!params.streamedFromFile) {
    const PhaseEnd loaded = LoadSection(run, section, blocks);
    if (loaded == PhaseEnd::Abort) {
      return GiveUpOwn(run, FailedStep::ImageRead);
    }
    if (loaded != PhaseEnd::Done) {
      return loaded;
    }
  }

  // "SYN"
  std::optional<OpeningStep> reached;
  const OpeningOptions opening{.onStep = [&](OpeningStep step) {
    reached = step;
    run.MarkStep();
    progress.At(step);
  }};
  if (!BeginExchange(port, kSearchTries, kSynEchoMs, reply, opening)) {
    return GiveUpOpening(run, reached);
  }
  // The tag read with the trailer is checked only now, after "SYN" was echoed.
  if (!TagIs(run.tagRead, SectionTag(section))) {
    return GiveUpOwn(run, FailedStep::Tag);
  }

  // The command word, accepted with the section's own word
  run.MarkStep();
  SendWord(port, params.command);
  if (!ExpectWord(port, params.acceptReply, kAcceptReplyMs, reply)) {
    return GiveUp(run, FailedStep::CommandReply);
  }
  progress.At(Mark::Accepted);

  // "RDY"
  if (params.blanksBeforeReady) {
    run.FillTransfer(wire::kWordSize, kReplyBlank);
  }
  run.MarkStep();
  if (!AwaitReady(run, params)) {
    return GiveUp(run, FailedStep::Ready);
  }

  // The block count, then the go-ahead
  const CountExchange count{.size = wire::kSectionCountSize,
                            .bytewise = true,
                            .echoTimeoutMs = kCountEchoMs,
                            .afterSend = [&] {
                              run.MarkStep();
                              progress.At(Mark::CountSent);
                            }};
  if (!AgreeBlockCount(run, blocks, count)) {
    return GiveUp(run, FailedStep::CountEcho);
  }
  run.Position(base + span);
  run.MarkStep();
  if (!AwaitGoAhead(port, kGoAheadMs)) {
    return GiveUp(run, FailedStep::GoAhead);
  }
  run.report.sent.Add(PartOf(section));  // the device takes data from here on
  port.PurgeAll();
  run.retries = 0;

  // The blocks: each after its number, each followed by its checksum; the bar moves one unit
  // per block after the handshake's span.
  for (std::uint32_t i = 0; i < blocks; ++i) {
    // A stop comes between blocks: every block goes out whole or not at all.
    if (run.Stopping()) {
      return PhaseEnd::Abort;
    }
    // One write for the number and one for the block with its checksum: each write wakes the
    // port's driver and the device's reader, which is most of the tool's cost per block.
    const std::uint8_t number[] = {static_cast<std::uint8_t>(i & 0xFF),
                                   static_cast<std::uint8_t>((i >> 8) & 0xFF)};
    const bool numberTaken =
        SendUntilAcknowledged(run, kBlockNumberAckMs, [&] { port.Write(number, sizeof number); });
    if (!numberTaken) {
      return GiveUp(run, FailedStep::BlockNumber, i);
    }
    if (!FillBlock(run, params, i)) {
      return GiveUpOwn(run, FailedStep::ImageRead);
    }
    run.transfer[kBlockSize] = BlockChecksum(run.transfer.data(), kBlockSize);
    const bool blockTaken = SendUntilAcknowledged(
        run, kBlockAckMs, [&] { port.Write(run.transfer.data(), kBlockSize + 1); });
    if (!blockTaken) {
      return GiveUp(run, FailedStep::Block, i);
    }
    run.Position(base + span + i);
  }

  // "END". A refused "END" marks the run failed but lets the later phases run, as the device
  // expects; the run ends with the failure text (a success is never reported for it).
  if (run.Stopping()) {
    return PhaseEnd::Abort;  // without "END" the device does not take the section
  }
  port.PurgeAll();
  run.MarkStep();
  if (EndExchange(port, kEndAckMs, reply)) {
    run.report.sentWhole.Add(PartOf(section));
  } else {
    run.outcome = RunOutcome::Failure;
    GiveUp(run, FailedStep::End);
  }
  port.Close();
  run.loadedData.reset();
  return PhaseEnd::Done;
}

}  // namespace orvan
