// The real ser2net serving a pseudo-terminal (the simulator's) over RFC 2217 on 127.0.0.1, for
// tests of remote ports: a free TCP port, a configuration file in a temporary folder, ser2net in
// the foreground as a child process, stopped (or killed, as a crash would end it) at will.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/temp_dir.h"

namespace orvan::test {

// A TCP port on the loopback address `host` (127.0.0.1 or ::1) that nothing listens on right
// now; 0 when the system has no such address.
std::uint16_t FreeTcpPort(const std::string& host = "127.0.0.1");

class Ser2netServer {
 public:
  Ser2netServer() = default;
  ~Ser2netServer();  // Stop()
  Ser2netServer(const Ser2netServer&) = delete;
  Ser2netServer& operator=(const Ser2netServer&) = delete;

  // Serves `device` (at 4800 8N1, no modem lines) on the loopback address `host` and waits until
  // ser2net listens. False with *error when ser2net is missing or does not come up.
  bool Start(const std::string& device, std::string* error, const std::string& host = "127.0.0.1");
  // Before Start: ser2net keeps UUCP lock files in the system's lock folder while it has the
  // device open, and refuses a client while another program's lock is there (ser2net does so
  // only for a device named /dev/NAME, not for /dev/pts/N). Off by default.
  void KeepUucpLocks() { uucpLocks_ = true; }
  void Stop();  // SIGTERM, then waits
  void Kill();  // SIGKILL, then waits: the connections end with no goodbye

  std::uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }                                  // -1 when not running
  std::string PortName(const std::string& host = "127.0.0.1") const;  // rfc2217://HOST:PORT
  std::string Log() const;                                            // what ser2net printed

 private:
  void End(int signal);

  TempDir dir_;
  std::string host_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  bool uucpLocks_ = false;
};

// A client that only connects and keeps the connection (the port server then counts the port as
// taken), as another program using the remote port would.
class TcpHolder {
 public:
  explicit TcpHolder(std::uint16_t port);
  ~TcpHolder();
  TcpHolder(const TcpHolder&) = delete;
  TcpHolder& operator=(const TcpHolder&) = delete;

  // True once the server has answered the connection (its first bytes came).
  bool Accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  bool accepted_ = false;
};

}  // namespace orvan::test
