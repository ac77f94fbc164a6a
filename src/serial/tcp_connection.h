// One TCP connection to a port server, for the remote serial backend: connect within a
// deadline, send within a deadline, receive waiting at most a given time, close gracefully.
// One implementation per platform (posix_tcp_connection.cpp, win32_tcp_connection.cpp).
//
// Threading: one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "serial/serial_backend.h"

namespace orvan {

// The deadlines of the connection's waits, on the monotonic clock.
using TcpClock = std::chrono::steady_clock;
inline std::int64_t MsLeft(TcpClock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TcpClock::now()).count();
}
inline TcpClock::time_point DeadlineIn(std::uint32_t ms) {
  return TcpClock::now() + std::chrono::milliseconds(ms);
}

class TcpConnection {
 public:
  virtual ~TcpConnection() = default;

  enum class Status { Data, TimedOut, Closed };
  struct Received {
    Status status = Status::TimedOut;
    std::size_t count = 0;  // with Data
    std::string why;        // with Closed: the system's words, empty for an orderly close
  };
  // Waits up to waitMs for bytes and takes what is there (at most `capacity`).
  virtual Received Receive(std::uint8_t* buffer, std::size_t capacity, std::uint32_t waitMs) = 0;

  // Sends all `count` bytes unless waitMs passes first or the connection fails; returns the
  // number sent.
  virtual std::size_t Send(const std::uint8_t* bytes, std::size_t count, std::uint32_t waitMs) = 0;

  // Ends the connection after what was sent: says so to the server, then waits up to waitMs
  // for the server to close its side (reading and dropping what still comes), so the server has
  // taken every byte before the next connection begins.
  virtual void Shutdown(std::uint32_t waitMs) = 0;
};

// Connects to host:port (each address the resolver gives, within connectMs in all). Null with
// *error on failure: NotFound when the host is unknown or nothing listens there, Other when the
// connection attempt timed out.
std::unique_ptr<TcpConnection> ConnectTcp(const std::string& host, const std::string& port,
                                          std::uint32_t connectMs, PortError* error);

}  // namespace orvan
