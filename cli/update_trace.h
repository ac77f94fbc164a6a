// --trace of `orvan-fwupdate update`: every byte that crosses the serial line, with the
// milliseconds since the trace began and its direction, written to a stream (standard error).
// Port opens and closes are shown too, so the bytes can be read against the conversation.
//
// Threading: the port is used by one thread at a time, but that thread changes (detection,
// then update); a mutex keeps lines whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>

#include "serial/byte_trace.h"

namespace orvan::cli {

class StreamTrace : public ByteTrace {
 public:
  explicit StreamTrace(std::FILE* out) : out_(out) {}

  void OnBytes(Direction direction, const std::uint8_t* bytes, std::size_t count,
               std::uint32_t tick) override;
  void OnOpen(const char* name, std::uint32_t baud, LinkResult result, std::uint32_t tick) override;
  void OnClose(std::uint32_t tick) override;

 private:
  std::uint32_t Elapsed(std::uint32_t tick);

  std::FILE* out_;
  std::mutex mutex_;
  std::optional<std::uint32_t> firstTick_;
};

}  // namespace orvan::cli
