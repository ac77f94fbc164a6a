#include "update/section_upload.h"

#include <algorithm>
#include <new>

#include "serial/link.h"
#include "update/header_reread.h"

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
constexpr std::string_view kSyn = "SYN";
constexpr std::string_view kReady = "RDY";
constexpr std::string_view kEnd = "END";
constexpr std::uint8_t kSpace = 0x20;
constexpr std::size_t kWordSize = 3;
constexpr std::size_t kCountSize = 4;
constexpr std::uint32_t kBlockSize = kSectionBlockSize;

std::uint32_t BlocksOf(const RunState& run, Section section) {
  switch (section) {
    case Section::Main:
      return run.mainBlocks;
    case Section::Sub:
      return run.subBlocks;
    case Section::Gps:
      return run.gpsBlocks;
  }
  return 0;
}

std::uint8_t SpanOf(const RunState& run, Section section) {
  switch (section) {
    case Section::Main:
      return run.mainSpan;
    case Section::Sub:
      return run.subSpan;
    case Section::Gps:
      return run.gpsSpan;
  }
  return 0;
}

// Where the section's data begin; its trailer's last 7 bytes end at data + extent.
std::uint64_t DataOffset(const ToolState& state, Section section) {
  std::uint64_t offset = state.sectionBase;
  if (section != Section::Main) {
    offset += state.mainSize;
  }
  if (section == Section::Gps) {
    offset += state.subSize;
  }
  return offset;
}

std::uint32_t ExtentOf(const ToolState& state, Section section) {
  switch (section) {
    case Section::Main:
      return state.mainSize;
    case Section::Sub:
      return state.subSize;
    case Section::Gps:
      return state.gpsSize;
  }
  return 0;
}

bool TagIs(const std::array<std::uint8_t, 3>& tag, std::string_view expected) {
  return std::equal(tag.begin(), tag.end(), expected.begin(), expected.end());
}

std::uint8_t Xor(const std::uint8_t* bytes, std::size_t count) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    sum = static_cast<std::uint8_t>(sum ^ bytes[i]);
  }
  return sum;
}

// Sub and GPS: the trailer check and the loading of the padded data into memory, before the
// port search. A read error or memory that cannot be had aborts: no made-up data is sent.
PhaseEnd LoadSection(RunState& run, Section section, std::uint32_t blocks) {
  const ToolState& state = run.state;
  const std::uint64_t dataOffset = DataOffset(state, section);
  run.image.SeekFromStart(dataOffset + ExtentOf(state, section) - 7);
  const PhaseEnd trailer = CheckTrailerAtPosition(run);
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
  std::fill(run.loadedData.get() + got, run.loadedData.get() + size, kSpace);
  return PhaseEnd::Done;
}

// "RDY" within 1000 ms; the Sub phase accepts one stray byte before it.
bool AwaitReady(RunState& run, bool slack) {
  CSerialPort& port = run.state.port;
  std::uint8_t* reply = run.replyBuffer.data();
  if (!port.ReadWithin(kReadyMs, reply, kWordSize)) {
    return false;
  }
  if (BytesAre(reply, kReady)) {
    return true;
  }
  if (!slack || !port.ReadByteWithin(kReadySlackMs, reply[kWordSize])) {
    return false;
  }
  return BytesAre(reply + 1, kReady);
}

// The block count: 0, 0, N low, N high, echoed whole; at most five attempts.
bool AgreeBlockCount(RunState& run, std::uint32_t blocks, std::uint32_t countPosition) {
  CSerialPort& port = run.state.port;
  std::uint8_t* reply = run.replyBuffer.data();
  for (;;) {
    run.FillReply(kReplyBufferSize, 0);
    const std::uint8_t count[kCountSize] = {0, 0, static_cast<std::uint8_t>(blocks & 0xFF),
                                            static_cast<std::uint8_t>((blocks >> 8) & 0xFF)};
    for (const std::uint8_t byte : count) {
      port.WriteByte(byte);
    }
    run.Position(countPosition);
    if (!port.ReadWithin(kCountEchoMs, reply, kCountSize)) {
      if (run.CountFailure()) {
        return false;
      }
      continue;  // a missing echo gets the count again, without a NAK
    }
    if (reply[0] == 0 && reply[1] == 0 && ReadU16LE(reply + 2) == blocks) {
      port.WriteByte(wire::kAck);
      return true;
    }
    if (run.CountFailure()) {
      return false;
    }
    port.WriteByte(wire::kNak);
  }
}

// Sends one byte sequence until the device answers ACK: false on silence (at once) or on the
// fifth refusal in a row.
template <typename SendFn>
bool SendUntilAcknowledged(RunState& run, std::uint32_t timeoutMs, SendFn send) {
  CSerialPort& port = run.state.port;
  for (;;) {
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

}  // namespace

const SectionParams& ParamsFor(Section section) {
  switch (section) {
    case Section::Main:
      return kMainSection;
    case Section::Sub:
      return kSubSection;
    case Section::Gps:
      return kGpsSection;
  }
  return kMainSection;
}

PhaseEnd UploadSection(RunState& run, Section section) {
  const SectionParams& params = ParamsFor(section);
  const bool isMain = params.streamedFromFile;
  CSerialPort& port = run.state.port;
  std::uint8_t* reply = run.replyBuffer.data();

  const std::uint32_t blocks = BlocksOf(run, section);
  const std::uint32_t span = SpanOf(run, section);
  const std::uint32_t step = span / params.stepDivisor;
  const std::uint32_t base = isMain ? 0 : run.progressBase;

  run.SetStatusText(params.statusText);
  if (!isMain) {
    const PhaseEnd loaded = LoadSection(run, section, blocks);
    if (loaded != PhaseEnd::Done) {
      return loaded;
    }
  }

  if (port.FindDevicePort(wire::kBeacon, wire::kSearchBaud, kSearchTries) != LinkOk) {
    return PhaseEnd::Abort;
  }
  if (isMain) {
    run.Position(2 * step);
  }
  port.Open(port.LastPort(), wire::kExchangeBaud);
  if (!isMain) {
    run.Position(base);
  }
  SendWord(port, kSyn);
  run.Position(isMain ? 3 * step : base + step);
  if (!port.ReadWithin(kSynEchoMs, reply, kWordSize) || !BytesAre(reply, kSyn)) {
    return PhaseEnd::Abort;
  }
  run.Position(isMain ? 4 * step : base + 2 * step);
  port.PurgeAll();
  run.FillReply(kWordSize, kSpace);

  // The tag read with the trailer is checked only now, after "SYN" was echoed.
  if (!TagIs(run.sectionTagRead, params.tag)) {
    return PhaseEnd::Abort;
  }
  SendWord(port, params.command);
  if (!port.ReadWithin(kAcceptReplyMs, reply, kWordSize)) {
    return PhaseEnd::Abort;
  }
  if (!BytesAre(reply, params.acceptReply)) {
    port.WriteByte(wire::kNak);
    return PhaseEnd::Abort;
  }
  port.WriteByte(wire::kAck);

  switch (section) {
    case Section::Main:
      run.Position(5 * step);
      run.FillReply(kWordSize, kSpace);
      run.Position(6 * step);
      break;
    case Section::Sub:
      run.Position(base + 3 * step);
      break;
    case Section::Gps:
      run.Position(base + 3 * step);
      run.FillReply(kWordSize, kSpace);
      break;
  }
  if (!AwaitReady(run, params.readySlack)) {
    return PhaseEnd::Abort;
  }
  if (!AgreeBlockCount(run, blocks, isMain ? 7 * step : base + 4 * step)) {
    return PhaseEnd::Abort;
  }
  run.Position(base + span);

  std::uint8_t goAhead = 0;
  if (!port.ReadByteWithin(kGoAheadMs, goAhead) || goAhead == wire::kNak) {
    return PhaseEnd::Abort;
  }
  port.PurgeAll();
  run.retries = 0;

  for (std::uint32_t i = 0; i < blocks; ++i) {
    std::uint8_t checksum = 0;
    if (isMain) {
      run.FillReply(kBlockSize, kSpace);
    }
    const bool numberTaken = SendUntilAcknowledged(run, kBlockNumberAckMs, [&] {
      port.WriteByte(static_cast<std::uint8_t>(i & 0xFF));
      port.WriteByte(static_cast<std::uint8_t>((i >> 8) & 0xFF));
    });
    if (!numberTaken) {
      return PhaseEnd::Abort;
    }
    if (isMain) {
      // At the end of the file fewer bytes come and the rest of the block stays 0x20.
      run.image.Read(reply, kBlockSize);
      if (run.image.ReadFailed()) {
        return PhaseEnd::Abort;
      }
    } else {
      std::copy_n(run.loadedData.get() + static_cast<std::size_t>(i) * kBlockSize, kBlockSize,
                  reply);
    }
    checksum = Xor(reply, kBlockSize);
    const bool blockTaken = SendUntilAcknowledged(run, kBlockAckMs, [&] {
      port.Write(reply, kBlockSize);
      port.WriteByte(checksum);
    });
    if (!blockTaken) {
      return PhaseEnd::Abort;
    }
    run.Position(base + span + i);
  }

  run.FillReply(kWordSize, kSpace);
  port.PurgeAll();
  SendWord(port, kEnd);
  reply[0] = kSpace;
  // A refused "END" marks the run failed but lets the later phases run, as the device
  // expects; the run ends with the failure text (a success is never reported for it).
  if (!port.ReadByteWithin(kEndAckMs, reply[0]) || reply[0] != wire::kAck) {
    run.outcome = 0;
  }
  port.Close();
  run.loadedData.reset();
  return PhaseEnd::Done;
}

}  // namespace orvan
