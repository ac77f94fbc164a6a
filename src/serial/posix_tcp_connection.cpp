// TCP connections on POSIX systems: a non-blocking socket waited on with poll(), so every wait
// ends at its deadline and the CPU sleeps meanwhile.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "tcp_connection.h"

namespace orvan {
namespace {

// Waits for `events` on fd until the deadline; the revents, or 0 when the deadline passed.
short WaitFor(int fd, short events, TcpClock::time_point deadline) {
  for (;;) {
    const std::int64_t left = std::max<std::int64_t>(MsLeft(deadline), 0);
    pollfd pfd{fd, events, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left));
    if (ready > 0) {
      return pfd.revents;
    }
    if (ready == 0 || errno != EINTR) {
      return ready == 0 ? 0 : POLLERR;
    }
  }
}

PortError Failure(PortError::Kind kind, std::string detail, int osError = 0) {
  PortError error;
  error.kind = kind;
  error.osError = osError;
  error.detail = std::move(detail);
  return error;
}

class PosixTcpConnection final : public TcpConnection {
 public:
  explicit PosixTcpConnection(int fd) : fd_(fd) {}
  ~PosixTcpConnection() override { ::close(fd_); }
  PosixTcpConnection(const PosixTcpConnection&) = delete;
  PosixTcpConnection& operator=(const PosixTcpConnection&) = delete;

  Received Receive(std::uint8_t* buffer, std::size_t capacity, std::uint32_t waitMs) override {
    Received result;
    const short events = WaitFor(fd_, POLLIN, DeadlineIn(waitMs));
    if (events == 0) {
      return result;
    }
    const ssize_t n = ::recv(fd_, buffer, capacity, 0);
    AcknowledgeAtOnce();
    if (n > 0) {
      result.status = Status::Data;
      result.count = static_cast<std::size_t>(n);
    } else if (n == 0) {
      result.status = Status::Closed;
    } else if (errno != EAGAIN && errno != EINTR) {
      result.status = Status::Closed;
      result.why = std::strerror(errno);
    }
    return result;
  }

  std::size_t Send(const std::uint8_t* bytes, std::size_t count, std::uint32_t waitMs) override {
    const auto deadline = DeadlineIn(waitMs);
    std::size_t sent = 0;
    while (sent < count) {
      const ssize_t n = ::send(fd_, bytes + sent, count - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        break;  // the connection failed; the next receive says how
      }
      const short events = WaitFor(fd_, POLLOUT, deadline);
      if ((events & POLLOUT) == 0) {
        break;
      }
    }
    return sent;
  }

  void Shutdown(std::uint32_t waitMs) override {
    if (::shutdown(fd_, SHUT_WR) != 0) {
      return;
    }
    const auto deadline = DeadlineIn(waitMs);
    std::uint8_t drop[512];
    while (MsLeft(deadline) > 0) {
      if (WaitFor(fd_, POLLIN, deadline) == 0) {
        return;
      }
      const ssize_t n = ::recv(fd_, drop, sizeof drop, 0);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        return;
      }
    }
  }

 private:
  // The device answers in small pieces, one exchange after another. A server that waits for the
  // acknowledgement of its last piece before it sends the next (Nagle's algorithm) would wait
  // for the delayed acknowledgement (40 ms) on every exchange: acknowledge at once instead.
  // Linux turns this off again after a while, so it is asked for after every read.
  void AcknowledgeAtOnce() {
#if defined(TCP_QUICKACK)
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
  }

  int fd_;
};

// One address: a non-blocking connect that poll() waits out. -1 with *error on failure.
int ConnectOne(const addrinfo& address, TcpClock::time_point deadline, PortError* error) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) {
    *error = Failure(PortError::Kind::Other, std::strerror(errno), errno);
    return -1;
  }
  int result = ::connect(fd, address.ai_addr, address.ai_addrlen);
  if (result != 0 && errno == EINPROGRESS) {
    const short events = WaitFor(fd, POLLOUT, deadline);
    if (events == 0) {
      ::close(fd);
      *error = Failure(PortError::Kind::Other, "no answer to the connection request", ETIMEDOUT);
      return -1;
    }
    int soError = 0;
    socklen_t length = sizeof soError;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
    errno = soError;
    result = soError == 0 ? 0 : -1;
  }
  if (result != 0) {
    const int connectError = errno;
    ::close(fd);
    *error = Failure(connectError == ETIMEDOUT ? PortError::Kind::Other : PortError::Kind::NotFound,
                     std::strerror(connectError), connectError);
    return -1;
  }
  // The device's answers are small and come one by one: no waiting to fill a segment.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

std::unique_ptr<TcpConnection> ConnectTcp(const std::string& host, const std::string& port,
                                          std::uint32_t connectMs, PortError* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses);
  if (resolved != 0) {
    *error = Failure(PortError::Kind::NotFound,
                     "host " + host + " is unknown: " + gai_strerror(resolved), resolved);
    return nullptr;
  }
  const auto deadline = DeadlineIn(connectMs);
  int fd = -1;
  for (const addrinfo* address = addresses; address != nullptr && fd < 0;
       address = address->ai_next) {
    fd = ConnectOne(*address, deadline, error);
  }
  freeaddrinfo(addresses);
  if (fd < 0) {
    return nullptr;
  }
  return std::make_unique<PosixTcpConnection>(fd);
}

}  // namespace orvan
