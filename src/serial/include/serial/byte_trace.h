// Optional observer of every byte that crosses the serial line (orvan-fwupdate --trace).
#pragma once

#include <cstddef>
#include <cstdint>

#include "serial/link_result.h"

namespace orvan {

class ByteTrace {
 public:
  enum class Direction { Sent, Received };
  virtual ~ByteTrace() = default;
  virtual void OnBytes(Direction direction, const std::uint8_t* bytes, std::size_t count,
                       std::uint32_t tick) = 0;
  // A port was opened (or failed to open) at a baud rate, or closed.
  virtual void OnOpen(const char* /*name*/, std::uint32_t /*baud*/, LinkResult /*result*/,
                      std::uint32_t /*tick*/) {}
  virtual void OnClose(std::uint32_t /*tick*/) {}
};

}  // namespace orvan
