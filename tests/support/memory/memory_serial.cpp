#include "memory_serial.h"

#include <algorithm>

namespace orvan::test {
namespace {

class MemoryHandle : public SerialHandle {
 public:
  MemoryHandle(FakeClock& clock, MemoryLineEnd& end) : clock_(clock), end_(end) {}

  bool Configure(const LineSettings& settings) override {
    end_.Configured(settings.baudRate);
    return true;
  }
  bool SetTimeouts(const CommTimeouts& timeouts) override {
    timeouts_ = timeouts;
    return true;
  }
  bool SetQueueSizes(std::uint32_t, std::uint32_t) override { return true; }
  void Purge(unsigned flags) override { end_.Purged(flags); }
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
  std::size_t Write(const std::uint8_t* buffer, std::size_t count) override {
    if (!end_.Present()) {
      return 0;
    }
    end_.Written(buffer, count);
    return count;
  }
  void Close() override { end_.Closed(); }

 private:
  FakeClock& clock_;
  MemoryLineEnd& end_;
  // As a real port until the tool sets its own.
  CommTimeouts timeouts_ = kPortTimeouts;
};

// Win32 read semantics: the total time-out (per byte and constant) from the start, and the
// interval time-out between two bytes once the first has come.
std::size_t MemoryHandle::Read(std::uint8_t* buffer, std::size_t count) {
  const std::uint64_t total = clock_.Now() + std::uint64_t{timeouts_.readTotalMultiplier} * count +
                              timeouts_.readTotalConstant;
  std::size_t received = 0;
  std::uint64_t last = 0;
  while (received < count) {
    if (!end_.Present()) {
      clock_.AdvanceTo(total);  // a vanished port answers nothing, as a silent line would
      break;
    }
    const std::uint64_t limit = received == 0 || timeouts_.readInterval == 0
                                    ? total
                                    : std::min(total, last + timeouts_.readInterval);
    const std::optional<std::uint64_t> next = end_.NextArrival();
    if (next && *next <= clock_.Now()) {
      buffer[received++] = end_.TakeByte();
      last = clock_.Now();
      continue;
    }
    // Let time run to the byte's arrival or the limit; a sleeper woken before may change what
    // comes next.
    const bool woke = clock_.Step(next ? std::min(*next, limit) : limit);
    if (!woke && clock_.Now() >= limit && !(next && *next <= limit)) {
      break;
    }
  }
  clock_.WaitEnded();
  return received;
}

}  // namespace

std::unique_ptr<SerialHandle> MemorySerialSystem::Open(const std::string& name, PortError* error) {
  if (name != portName_ || !end_.Present()) {
    error->kind = PortError::Kind::NotFound;
    return nullptr;
  }
  end_.Opened();
  return std::make_unique<MemoryHandle>(clock_, end_);
}

}  // namespace orvan::test
