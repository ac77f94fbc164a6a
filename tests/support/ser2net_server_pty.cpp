/*
 * Runs ser2net as a child process and waits until it really serves. Start picks a port, writes the
 * configuration, forks and execs, then alternates between checking that the child still lives and
 * probing it with Answers. Stop and Kill both go through End, which signals the child, reaps it
 * and resets pid_, so that a repeated call or the destructor finds nothing to do. TcpHolder
 * connects the same way as the probe but keeps its connection until destroyed.
 */
#include "support/ser2net_server_pty.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace orvan::test {
namespace {

constexpr int kHighestInheritedFd = 1024;
constexpr auto kStartLimit = std::chrono::seconds(10);

// A numeric loopback address (127.0.0.1 or ::1) and a port, as the system takes them.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

Address Numeric(const std::string& host, std::uint16_t port) {
  Address address;
  if (host.find(':') != std::string::npos) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr);
    address.family = AF_INET6;
    address.length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &v4->sin_addr);
    address.length = sizeof *v4;
  }
  return address;
}

int ConnectTo(const std::string& host, std::uint16_t port) {
  const Address address = Numeric(host, port);
  const int fd = socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, address.get(), address.length) == 0) {
    return fd;
  }
  if (fd >= 0) {
    close(fd);
  }
  return -1;
}

// ser2net listens once a connection is taken and answered with its first negotiation bytes.
bool Answers(const std::string& host, std::uint16_t port) {
  const int fd = ConnectTo(host, port);
  if (fd < 0) {
    return false;
  }
  pollfd pfd{fd, POLLIN, 0};
  char bytes[256];
  // A connection alone proves little, because the kernel completes it for a listening socket
  // before the program accepts. So at least one byte must arrive within a second.
  const bool answered = poll(&pfd, 1, 1000) == 1 && recv(fd, bytes, sizeof bytes, 0) > 0;
  // Leave as the tool leaves: end our side and wait for the server to end its own, so the port
  // is free again when the test begins.
  shutdown(fd, SHUT_WR);
  // Discards input until the server closes (recv gives 0) or is silent for a second; skipped when
  // no answer came.
  while (answered && poll(&pfd, 1, 1000) == 1 && recv(fd, bytes, sizeof bytes, 0) > 0) {
  }
  close(fd);
  return answered;
}

}  // namespace

std::uint16_t FreeTcpPort(const std::string& host) {
  // Binding to port 0 lets the system choose a free port, and getsockname reads the choice back.
  // If a step fails, port stays 0.
  Address address = Numeric(host, 0);
  const int fd = socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  if (fd >= 0 && bind(fd, address.get(), address.length) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length) == 0) {
    // The port sits at the same place in both families' addresses.
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
  }
  if (fd >= 0) {
    close(fd);
  }
  return port;
}

Ser2netServer::~Ser2netServer() {
  Stop();
}

bool Ser2netServer::Start(const std::string& device, std::string* error, const std::string& host) {
  host_ = host;
  port_ = FreeTcpPort(host);
  if (port_ == 0) {
    *error = "no free TCP port on " + host;
    return false;
  }
  const std::string config = dir_.File("ser2net.yaml");
  std::ofstream(config) << "connection: &remote\n"
                        << "  accepter: telnet(rfc2217),tcp," << host << "," << port_ << "\n"
                        << "  connector: serialdev," << device << ",4800n81,local\n";
  const std::string log = dir_.File("ser2net.log");
  pid_ = fork();
  if (pid_ == 0) {
    // Fork copies the test's descriptors. A pseudo-terminal master left open here would outlive
    // the test's own close, and the other side would see no hang-up.
    for (int fd = 3; fd < kHighestInheritedFd; ++fd) {
      close(fd);
    }
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The log receives both output streams. Exit code 126 keeps this failure apart from 127, which
    // Start reports as ser2net not installed.
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
      _exit(126);
    }
    // -n: in the foreground; -u: no UUCP lock files outside the test's folder (unless asked).
    if (uucpLocks_) {
      execlp("ser2net", "ser2net", "-n", "-c", config.c_str(), static_cast<char*>(nullptr));
    } else {
      execlp("ser2net", "ser2net", "-n", "-u", "-c", config.c_str(), static_cast<char*>(nullptr));
    }
    // Reached only when execlp fails. _exit skips the exit handlers and buffered output that the
    // child copied from the test program.
    _exit(127);
  }
  const auto limit = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < limit) {
    int status = 0;
    // WNOHANG makes this a look without waiting: 0 means the child still runs. Once it is reaped,
    // pid_ must be reset, or End could signal a number the system has since given to another
    // process.
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = WIFEXITED(status) && WEXITSTATUS(status) == 127
                   ? "ser2net is not installed (scripts/install-deps.sh core installs it)"
                   : "ser2net ended at start: " + Log();
      return false;
    }
    if (Answers(host_, port_)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "ser2net did not listen on port " + std::to_string(port_) + ": " + Log();
  // The child may still be running here; Stop or the destructor ends it.
  return false;
}

void Ser2netServer::End(int signal) {
  if (pid_ <= 0) {
    return;
  }
  kill(pid_, signal);
  int status = 0;
  // Waiting leaves no zombie, and the child's sockets and device are closed by the time End
  // returns.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

void Ser2netServer::Stop() {
  End(SIGTERM);
}

void Ser2netServer::Kill() {
  End(SIGKILL);
}

std::string Ser2netServer::PortName(const std::string& host) const {
  return "rfc2217://" + host + ":" + std::to_string(port_);
}

std::string Ser2netServer::Log() const {
  return ReadText(dir_.File("ser2net.log"));
}

TcpHolder::TcpHolder(std::uint16_t port) : fd_(ConnectTo("127.0.0.1", port)) {
  if (fd_ < 0) {
    return;
  }
  pollfd pfd{fd_, POLLIN, 0};
  char byte = 0;
  // A server that closes without sending makes recv return 0, which does not count as accepted.
  // MSG_PEEK leaves the byte unread in the socket.
  accepted_ = poll(&pfd, 1, 5000) == 1 && recv(fd_, &byte, 1, MSG_PEEK) == 1;
}

TcpHolder::~TcpHolder() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

}  // namespace orvan::test
