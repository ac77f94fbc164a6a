#include "update/sound_upload.h"

#include "image/image_format.h"
#include "image/sound_transform.h"
#include "protocol/section_table.h"
#include "serial/link.h"
#include "serial/protocol.h"
#include "update/block_transfer.h"
#include "update/header_reread.h"
#include "update/run_failure.h"

namespace orvan {

namespace {

// Time-outs of the sound phase, in the order the exchange reaches them (ms).
constexpr std::uint32_t kSynEchoMs = 200;
constexpr std::uint32_t kVudAnswerMs = 1000;
constexpr std::uint32_t kReadyMs = 200;
constexpr std::uint32_t kCountEchoMs = 200;
constexpr std::uint32_t kGoAheadMs = 200;
constexpr std::uint32_t kBlockAckMs = 3000;
constexpr std::uint32_t kEndAckMs = 200;
// After a go-ahead that may be a left-over, the line counts as settled once no byte came for
// this long (about one read attempt of the port).
constexpr std::uint32_t kSettleQuietMs = 60;
// A device still talking after this many bytes is not waiting for the blocks.
constexpr int kMaxSettleBytes = 8;

constexpr int kSearchTries = 3;
constexpr auto kBlockSize = static_cast<std::uint32_t>(kSoundParams.blockSize);

// Where the phase moves the progress bar before the blocks, in steps of span / 8.
constexpr std::uint32_t kAtStart = 1;
constexpr std::uint32_t kAtTrailerChecked = 2;
constexpr std::uint32_t kAtTagChecked = 3;
constexpr std::uint32_t kAtCounted = 4;
constexpr std::uint32_t kAtCommandSent = 6;
constexpr std::uint32_t kAtReady = 7;

// The go-ahead after the count echo. The blocks carry no numbers, so a byte left on the line
// from before the go-ahead would be read as the answer to a block, and every later answer as
// the one to the block before: a left-over refusal has a block sent twice, the device takes the
// repeat as the next block, and at the end the answer to the last block is read as the answer
// to "END". A device that sends its count echo twice leaves exactly such bytes, and on a real
// line they are still arriving when the go-ahead is read, so the purge that follows it misses
// them. An ACK that cannot be the first echo byte again is the device's go-ahead and is taken
// at once (no wait on a clean run); any other byte may be a left-over, so the line is let settle
// and the last byte the device sent, its answer to the ACK of the echo, decides.
bool AwaitSoundGoAhead(CSerialPort& port, std::uint16_t count) {
  std::uint8_t goAhead = 0;
  if (!port.ReadByteWithin(kGoAheadMs, goAhead)) {
    return false;
  }
  const auto firstEchoByte = static_cast<std::uint8_t>(count & 0xFF);
  if (goAhead == wire::kAck && firstEchoByte != wire::kAck) {
    return true;
  }
  std::uint8_t later = 0;
  for (int extra = 0; port.ReadByteWithin(kSettleQuietMs, later); ++extra) {
    if (extra == kMaxSettleBytes) {
      return false;
    }
    goAhead = later;
  }
  return goAhead != wire::kNak;
}

}  // namespace

PhaseEnd UploadSound(RunState& run) {
  CSerialPort& port = run.port;
  ImageFile& image = run.image;
  const ReplyWord reply = run.Reply();

  if (run.Stopping()) {
    return PhaseEnd::Abort;
  }
  run.StartPhase(RunPhase::Sound());
  run.soundSpan = HandshakeSpan(run.soundBlocks);
  const std::uint32_t span = run.soundSpan;
  const std::uint32_t step = span / 8U;
  run.events.OnProgressRange(0, static_cast<std::int32_t>(span + run.soundBlocks + 10U));
  run.Position(kAtStart * step);

  // The sound trailer, its tag and the block count
  const std::uint64_t soundStart = run.SoundOffset();
  image.SeekFromStart(run.SoundTrailerOffset(run.soundSize));
  const PhaseEnd trailer = CheckTrailerAtPosition(run, kSoundTrailerName);
  if (trailer == PhaseEnd::Abort) {
    return GiveUpOwn(run, FailedStep::ImageRead);
  }
  if (trailer != PhaseEnd::Done) {
    return trailer;
  }
  image.SeekFromStart(soundStart);
  run.Position(kAtTrailerChecked * step);
  port.PurgeAll();
  if (!TagIs(run.tagRead, kSoundParams.tag)) {
    return GiveUpOwn(run, FailedStep::Tag);
  }
  run.Position(kAtTagChecked * step);
  const auto count = static_cast<std::uint16_t>((run.soundSize - kSoundTrailerSize) / kBlockSize);
  run.Position(kAtCounted * step);

  // "SYN"
  std::optional<OpeningStep> reached;
  const OpeningOptions opening{.replyFill = 0, .onStep = [&](OpeningStep done) {
                                 reached = done;
                                 run.MarkStep();
                               }};
  if (!BeginExchange(port, kSearchTries, kSynEchoMs, reply, opening)) {
    return GiveUpOpening(run, reached);
  }

  // "VUD", answered with "SYN"; the tool says "SYN" once more and the device is ready
  run.MarkStep();
  SendWord(port, kSoundParams.command);
  run.Position(kAtCommandSent * step);
  if (!ReadWord(port, wire::kSyn, kVudAnswerMs, reply, 0)) {
    return GiveUp(run, FailedStep::CommandReply);
  }
  port.PurgeAll();
  run.MarkStep();
  SendWord(port, wire::kSyn);
  if (!ReadWord(port, wire::kReady, kReadyMs, reply, kReplyBlank)) {
    return GiveUp(run, FailedStep::Ready);
  }
  run.Position(kAtReady * step);
  port.PurgeAll();
  run.retries = 0;

  // The block count, then the go-ahead
  const CountExchange countExchange{.size = wire::kSoundCountSize,
                                    .bytewise = false,
                                    .echoTimeoutMs = kCountEchoMs,
                                    .afterSend = [&run] { run.MarkStep(); }};
  if (!AgreeBlockCount(run, count, countExchange)) {
    return GiveUp(run, FailedStep::CountEcho);
  }
  run.Position(span);
  run.MarkStep();
  if (!AwaitSoundGoAhead(port, count)) {
    return GiveUp(run, FailedStep::GoAhead);
  }
  run.report.sent.Add(Part::Sound);  // the device takes data from here on
  port.PurgeAll();
  run.retries = 0;
  image.SeekFromStart(soundStart);

  // The blocks in wire form, each followed by its checksum; a refused block is read from the
  // file and transformed again.
  for (std::int32_t i = 0; i < count; ++i) {
    // A stop comes between blocks: every block goes out whole or not at all.
    if (run.Stopping()) {
      return PhaseEnd::Abort;
    }
    run.FillTransfer(kBlockSize, wire::kSoundBlockFill);
    image.Read(run.transfer.data(), kBlockSize);
    if (image.ReadFailed()) {
      return GiveUpOwn(run, FailedStep::ImageRead);
    }
    SoundTransform(run.transfer.data(), kBlockSize);
    run.MarkStep();
    run.transfer[kBlockSize] = BlockChecksum(run.transfer.data(), kBlockSize);
    port.Write(run.transfer.data(), kBlockSize + 1);  // the block and its checksum, one write

    std::uint8_t answer = kReplyBlank;
    if (!port.ReadByteWithin(kBlockAckMs, answer)) {
      return GiveUp(run, FailedStep::Block, static_cast<std::uint32_t>(i));
    }
    if (answer == wire::kAck) {
      run.retries = 0;
    } else {
      image.SeekBackward(kBlockSize);
      --i;
      if (run.CountFailure()) {
        return GiveUp(run, FailedStep::Block, static_cast<std::uint32_t>(i + 1));
      }
    }
    run.Position(i > 0 ? span + static_cast<std::uint32_t>(i) : span);
  }

  // "END". A refused "END" marks the run failed; a success elsewhere never turns it back.
  if (run.Stopping()) {
    return PhaseEnd::Abort;  // without "END" the device does not take the sound data
  }
  port.PurgeAll();
  run.MarkStep();
  if (EndExchange(port, kEndAckMs, reply)) {
    run.report.sentWhole.Add(Part::Sound);
  } else {
    run.outcome = RunOutcome::Failure;
    GiveUp(run, FailedStep::End);
  }
  return PhaseEnd::Done;
}

}  // namespace orvan
