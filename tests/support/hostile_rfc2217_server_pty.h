// A hostile RFC 2217 port server on 127.0.0.1, for tests of what the tool takes from the
// network: one that floods the connection with data before it ever agrees to port control, and
// one that agrees but answers every SET-BAUDRATE with a rate of its own. It serves one client at
// a time on a thread of its own until destroyed (bounded: the flood ends when the client goes).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace orvan::test {

class HostileRfc2217Server {
 public:
  enum class Behaviour {
    FloodBeforeAgreement,  // IAC DO COM-PORT-OPTION, then data bytes without end
    ForgedRate,            // agrees, and replies to every SET-BAUDRATE with `forgedRate`
  };
  explicit HostileRfc2217Server(Behaviour behaviour, std::uint32_t forgedRate = 57600);
  ~HostileRfc2217Server();
  HostileRfc2217Server(const HostileRfc2217Server&) = delete;
  HostileRfc2217Server& operator=(const HostileRfc2217Server&) = delete;

  bool Listening() const { return listen_ >= 0; }
  std::string PortName() const;  // rfc2217://127.0.0.1:PORT
  std::uint64_t BytesFlooded() const { return flooded_.load(); }

 private:
  void Serve();
  void Flood(int client);
  void ForgeRates(int client);

  Behaviour behaviour_;
  std::uint32_t forgedRate_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};  // written to end the thread
  std::uint16_t port_ = 0;
  std::atomic<std::uint64_t> flooded_{0};
  std::thread thread_;
};

}  // namespace orvan::test
