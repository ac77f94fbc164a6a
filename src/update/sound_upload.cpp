#include "update/sound_upload.h"

#include <algorithm>

#include "image/image_format.h"
#include "image/sound_transform.h"
#include "serial/link.h"
#include "ui/texts.h"
#include "update/header_reread.h"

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

constexpr int kSearchTries = 3;
constexpr std::string_view kCommand = "VUD";
constexpr std::string_view kSyn = "SYN";
constexpr std::string_view kReady = "RDY";
constexpr std::string_view kEnd = "END";
constexpr std::uint8_t kSpace = 0x20;
constexpr std::uint8_t kUnreadFill = 0xFF;  // what a block holds where the file ended
constexpr std::size_t kWordSize = 3;
constexpr std::size_t kCountSize = 2;
constexpr std::uint32_t kBlockSize = kSoundBlockSize;

bool TagIs(const std::array<std::uint8_t, 3>& tag, std::string_view expected) {
  return std::equal(tag.begin(), tag.end(), expected.begin(), expected.end());
}

// The 16-bit count, sent whole and echoed whole; at most five attempts.
bool AgreeSoundCount(RunState& run, std::uint16_t count) {
  CSerialPort& port = run.state.port;
  std::uint8_t* reply = run.replyBuffer.data();
  std::uint8_t wireCount[kCountSize];
  WriteU16LE(wireCount, count);
  for (;;) {
    run.FillReply(kCountSize, 0);
    port.Write(wireCount, kCountSize);
    if (!port.ReadWithin(kCountEchoMs, reply, kCountSize)) {
      if (run.CountFailure()) {
        return false;
      }
      continue;  // a missing echo gets the count again, without a NAK
    }
    if (ReadU16LE(reply) == count) {
      port.WriteByte(wire::kAck);
      return true;
    }
    if (run.CountFailure()) {
      return false;
    }
    port.WriteByte(wire::kNak);
  }
}

}  // namespace

PhaseEnd UploadSound(RunState& run) {
  ToolState& state = run.state;
  CSerialPort& port = state.port;
  ImageFile& image = run.image;
  std::uint8_t* reply = run.replyBuffer.data();

  run.SetStatusText(text::kStatusSound);
  run.soundSpan = HandshakeSpan(run.soundBlocks);
  const std::uint32_t span = run.soundSpan;
  const std::uint32_t step = span / 8U;
  run.view.SetProgressRange(0, static_cast<std::int32_t>(span + run.soundBlocks + 10U));
  run.Position(step);

  const std::uint64_t soundStart =
      std::uint64_t{state.sectionBase} + state.mainSize + state.subSize + state.gpsSize;
  image.SeekFromStart(soundStart + state.soundSize - kSoundTrailerSize);
  const PhaseEnd trailer = CheckTrailerAtPosition(run);
  if (trailer != PhaseEnd::Done) {
    return trailer;
  }
  image.SeekFromStart(soundStart);
  run.Position(2 * step);
  port.PurgeAll();
  run.FillReply(kWordSize, kSpace);
  if (!TagIs(run.sectionTagRead, kSoundTag)) {
    return PhaseEnd::Abort;
  }
  run.Position(3 * step);
  const auto count = static_cast<std::uint16_t>((state.soundSize - kSoundTrailerSize) / kBlockSize);
  run.Position(4 * step);

  if (port.FindDevicePort(wire::kBeacon, wire::kSearchBaud, kSearchTries) != LinkOk) {
    return PhaseEnd::Abort;
  }
  port.Open(port.LastPort(), wire::kExchangeBaud);
  SendWord(port, kSyn);
  run.FillReply(kWordSize, 0);
  if (!port.ReadWithin(kSynEchoMs, reply, kWordSize) || !BytesAre(reply, kSyn)) {
    return PhaseEnd::Abort;
  }
  port.PurgeAll();
  SendWord(port, kCommand);
  run.Position(6 * step);
  run.FillReply(kWordSize, 0);
  if (!port.ReadWithin(kVudAnswerMs, reply, kWordSize) || !BytesAre(reply, kSyn)) {
    return PhaseEnd::Abort;
  }
  port.PurgeAll();
  SendWord(port, kSyn);
  run.FillReply(kWordSize, kSpace);
  if (!port.ReadWithin(kReadyMs, reply, kWordSize) || !BytesAre(reply, kReady)) {
    return PhaseEnd::Abort;
  }
  run.Position(7 * step);
  port.PurgeAll();
  run.retries = 0;

  if (!AgreeSoundCount(run, count)) {
    return PhaseEnd::Abort;
  }
  run.Position(span);
  reply[0] = kSpace;
  if (!port.ReadByteWithin(kGoAheadMs, reply[0]) || reply[0] == wire::kNak) {
    return PhaseEnd::Abort;
  }
  port.PurgeAll();
  run.retries = 0;
  image.SeekFromStart(soundStart);

  for (std::int32_t i = 0; i < count; ++i) {
    run.FillReply(kBlockSize, kUnreadFill);
    image.Read(reply, kBlockSize);
    if (image.ReadFailed()) {
      return PhaseEnd::Abort;
    }
    SoundTransform(reply, kBlockSize);
    std::uint8_t checksum = 0;
    for (std::uint32_t k = 0; k < kBlockSize; ++k) {
      checksum = static_cast<std::uint8_t>(checksum ^ reply[k]);
    }
    port.Write(reply, kBlockSize);
    port.WriteByte(checksum);

    std::uint8_t answer = kSpace;
    if (!port.ReadByteWithin(kBlockAckMs, answer)) {
      return PhaseEnd::Abort;
    }
    if (answer == wire::kAck) {
      run.retries = 0;
    } else {
      // The refused block is read from the file and transformed again.
      image.SeekBackward(kBlockSize);
      --i;
      if (run.CountFailure()) {
        return PhaseEnd::Abort;
      }
    }
    run.Position(i > 0 ? span + static_cast<std::uint32_t>(i) : span);
  }

  port.PurgeAll();
  SendWord(port, kEnd);
  reply[0] = kSpace;
  // A refused "END" marks the run failed; a success elsewhere never turns it back.
  if (!port.ReadByteWithin(kEndAckMs, reply[0]) || reply[0] != wire::kAck) {
    run.outcome = 0;
  }
  return PhaseEnd::Done;
}

}  // namespace orvan
