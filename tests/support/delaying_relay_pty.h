// A slow network link for tests of remote ports: a TCP relay on 127.0.0.1 that forwards each
// connection to a server (ser2net) and holds every chunk it reads for a fixed delay before it
// passes it on, both ways, bytes in order. A connection's end travels the same delay.
//
// Each direction of a connection is a thread that sleeps in poll() until bytes come or the
// oldest held chunk is due.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvan::test {

class DelayingRelay {
 public:
  DelayingRelay() = default;
  ~DelayingRelay();  // Stop()
  DelayingRelay(const DelayingRelay&) = delete;
  DelayingRelay& operator=(const DelayingRelay&) = delete;

  // Listens on a free port of 127.0.0.1 and forwards to 127.0.0.1:target, `delay` each way.
  bool Start(std::uint16_t target, std::chrono::milliseconds delay, std::string* error);
  // Ends every connection at once and stops listening.
  void Stop();

  std::uint16_t Port() const { return port_; }
  std::string PortName() const;  // rfc2217://127.0.0.1:PORT
  // What each client sent towards the server so far, one stream per connection in the order
  // they came.
  std::vector<std::vector<std::uint8_t>> ClientStreams() const;

 private:
  struct Pair;
  void Accept();
  // `stream`: the client stream that records what is read (none on the server's side).
  void Forward(int from, int to, std::optional<std::size_t> stream);

  std::uint16_t target_ = 0;
  std::chrono::milliseconds delay_{0};
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int stop_[2] = {-1, -1};  // written once on Stop: every thread's poll wakes up
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> forwarders_;
  std::vector<std::vector<std::uint8_t>> clientStreams_;
};

}  // namespace orvan::test
