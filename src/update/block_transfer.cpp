#include "update/block_transfer.h"

#include <algorithm>
#include <array>

namespace orvan {

namespace {

constexpr std::size_t kLargestCount = std::max(wire::kSectionCountSize, wire::kSoundCountSize);

}  // namespace

bool AgreeBlockCount(RunState& run, std::uint32_t count, const CountExchange& exchange) {
  CSerialPort& port = run.port;
  std::uint8_t* echo = run.transfer.data();
  const std::size_t size = exchange.size;
  // Zeros, then the low and the high byte of the count.
  std::array<std::uint8_t, kLargestCount> bytes{};
  bytes[size - 2] = static_cast<std::uint8_t>(count & 0xFF);
  bytes[size - 1] = static_cast<std::uint8_t>((count >> 8) & 0xFF);
  // The echo must carry the zeros and the count itself (a count above 16 bits never agrees).
  const auto echoed = [&] {
    return std::all_of(echo, echo + size - 2, [](std::uint8_t b) { return b == 0; }) &&
           ReadU16LE(echo + size - 2) == count;
  };

  for (;;) {
    if (run.Stopping()) {
      return false;  // the count is not sent again
    }
    run.FillTransfer(size, 0);
    if (exchange.bytewise) {
      for (std::size_t i = 0; i < size; ++i) {
        port.WriteByte(bytes[i]);
      }
    } else {
      port.Write(bytes.data(), size);
    }
    if (exchange.afterSend) {
      exchange.afterSend();
    }
    if (!port.ReadWithin(exchange.echoTimeoutMs, echo, size)) {
      if (run.CountFailure()) {
        return false;
      }
      continue;  // a missing echo gets the count again, without a NAK
    }
    if (echoed()) {
      port.WriteByte(wire::kAck);
      return true;
    }
    if (run.CountFailure()) {
      return false;
    }
    port.WriteByte(wire::kNak);
  }
}

bool AwaitGoAhead(CSerialPort& port, std::uint32_t timeoutMs) {
  std::uint8_t goAhead = 0;
  return port.ReadByteWithin(timeoutMs, goAhead) && goAhead != wire::kNak;
}

}  // namespace orvan
