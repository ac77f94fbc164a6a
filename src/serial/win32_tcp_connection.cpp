// TCP connections on Windows: Winsock (started once per process), a non-blocking socket waited
// on with select(), so every wait ends at its deadline and the CPU sleeps meanwhile.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>

#include "serial/win32_system_message.h"
#include "tcp_connection.h"

namespace orvan {
namespace {

bool StartWinsock() {
  // The static is initialised once, even with several threads calling, so a failed start is
  // remembered too and not tried again.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

PortError Failure(PortError::Kind kind, std::string detail, int osError = 0) {
  PortError error;
  error.kind = kind;
  error.osError = osError;
  error.detail = std::move(detail);
  return error;
}

enum class Ready { Yes, No, Failed };

// Waits until the socket can be read (or written) or the deadline passes.
Ready WaitFor(SOCKET socket, bool forWrite, TcpClock::time_point deadline) {
  // A deadline already past becomes a zero wait: select() then polls once instead of getting a
  // negative time.
  const std::int64_t left = std::max<std::int64_t>(MsLeft(deadline), 0);
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  // Winsock reports a failed non-blocking connect in the except set, not the write set; without
  // this set a refused connection would look like a timeout.
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(socket, &failed);
  // Whole seconds and the rest in microseconds: 1500 ms becomes 1 and 500000.
  timeval wait{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
  const int ready = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &failed, &wait);
  if (ready == SOCKET_ERROR) {
    return Ready::Failed;
  }
  if (ready == 0) {
    return Ready::No;
  }
  return FD_ISSET(socket, &failed) ? Ready::Failed : Ready::Yes;
}

// Owns the socket and closes it in the destructor; copying is deleted because a second owner would
// close the same handle again.
class Win32TcpConnection final : public TcpConnection {
 public:
  explicit Win32TcpConnection(SOCKET socket) : socket_(socket) {}
  ~Win32TcpConnection() override { closesocket(socket_); }
  Win32TcpConnection(const Win32TcpConnection&) = delete;
  Win32TcpConnection& operator=(const Win32TcpConnection&) = delete;

  Received Receive(std::uint8_t* buffer, std::size_t capacity, std::uint32_t waitMs) override {
    Received result;
    // Failed goes on to recv() as well, which supplies the error code for the message.
    const Ready ready = WaitFor(socket_, false, DeadlineIn(waitMs));
    if (ready == Ready::No) {
      return result;
    }
    const int n = recv(socket_, reinterpret_cast<char*>(buffer),
                       static_cast<int>(std::min<std::size_t>(capacity, 1 << 20)), 0);
    if (n > 0) {
      result.status = Status::Data;
      result.count = static_cast<std::size_t>(n);
    } else if (n == 0) {
      result.status = Status::Closed;
    } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
      result.status = Status::Closed;
      result.why = Win32SystemMessage(static_cast<unsigned long>(WSAGetLastError()), "socket");
    }
    return result;
  }

  // Tries send() first and waits only when the socket's buffer is full. One deadline covers all
  // those waits, and a result below count means that time ran out or the connection failed.
  std::size_t Send(const std::uint8_t* bytes, std::size_t count, std::uint32_t waitMs) override {
    const auto deadline = DeadlineIn(waitMs);
    std::size_t sent = 0;
    while (sent < count) {
      const int n = send(socket_, reinterpret_cast<const char*>(bytes + sent),
                         static_cast<int>(std::min<std::size_t>(count - sent, 1 << 20)), 0);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (WSAGetLastError() != WSAEWOULDBLOCK || WaitFor(socket_, true, deadline) != Ready::Yes) {
        break;
      }
    }
    return sent;
  }

  // Ends the sending side, then reads and drops what still arrives until the peer closes, since
  // closing with unread data can reset the connection and lose the last bytes sent.
  void Shutdown(std::uint32_t waitMs) override {
    if (shutdown(socket_, SD_SEND) != 0) {
      return;
    }
    const auto deadline = DeadlineIn(waitMs);
    char drop[512];
    // The time is tested here too: with a zero wait WaitFor still says Yes while data is pending,
    // so a peer that keeps sending could hold the loop past its deadline.
    while (MsLeft(deadline) > 0 && WaitFor(socket_, false, deadline) == Ready::Yes) {
      const int n = recv(socket_, drop, sizeof drop, 0);
      if (n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) {
        return;
      }
    }
  }

 private:
  SOCKET socket_;
};

// Returns a connected socket that the caller must close, or INVALID_SOCKET with *error filled and
// its own socket already closed.
SOCKET ConnectOne(const addrinfo& address, TcpClock::time_point deadline, PortError* error) {
  SOCKET socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (socket == INVALID_SOCKET) {
    const int code = WSAGetLastError();
    *error = Failure(PortError::Kind::Other,
                     Win32SystemMessage(static_cast<unsigned long>(code), "socket"), code);
    return INVALID_SOCKET;
  }
  // Set before connect(), so that the call returns at once and the deadline bounds the wait.
  u_long nonBlocking = 1;
  ioctlsocket(socket, FIONBIO, &nonBlocking);
  int code = 0;
  if (connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) {
      const Ready ready = WaitFor(socket, true, deadline);
      // WSAEWOULDBLOCK only meant that the attempt was under way. SO_ERROR below gives its real
      // result after Yes and Failed alike, with 0 for connected.
      code = 0;
      if (ready == Ready::No) {
        closesocket(socket);
        *error =
            Failure(PortError::Kind::Other, "no answer to the connection request", WSAETIMEDOUT);
        return INVALID_SOCKET;
      }
      int length = sizeof code;
      getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length);
    }
  }
  if (code != 0) {
    closesocket(socket);
    *error = Failure(code == WSAETIMEDOUT ? PortError::Kind::Other : PortError::Kind::NotFound,
                     Win32SystemMessage(static_cast<unsigned long>(code), "socket"), code);
    return INVALID_SOCKET;
  }
  // The device's answers are small and come one by one: no waiting to fill a segment.
  const BOOL on = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return socket;
}

}  // namespace

std::unique_ptr<TcpConnection> ConnectTcp(const std::string& host, const std::string& port,
                                          std::uint32_t connectMs, PortError* error) {
  if (!StartWinsock()) {
    *error = Failure(PortError::Kind::Other, "the network (Winsock) could not be started");
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* addresses = nullptr;
  const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses);
  if (resolved != 0) {
    *error = Failure(PortError::Kind::NotFound,
                     "host " + host + " is unknown: " +
                         Win32SystemMessage(static_cast<unsigned long>(resolved), "socket"),
                     resolved);
    return nullptr;
  }
  // Taken after the name lookup, whose time is therefore not counted. All addresses share it: of
  // 3000 ms, a first attempt that uses 2000 leaves 1000 for the next.
  const auto deadline = DeadlineIn(connectMs);
  SOCKET socket = INVALID_SOCKET;
  // Stops at the first address that connects. An earlier failure stays in *error even then, so
  // success shows only in the returned pointer.
  for (const addrinfo* address = addresses; address != nullptr && socket == INVALID_SOCKET;
       address = address->ai_next) {
    socket = ConnectOne(*address, deadline, error);
  }
  freeaddrinfo(addresses);
  if (socket == INVALID_SOCKET) {
    return nullptr;
  }
  return std::make_unique<Win32TcpConnection>(socket);
}

}  // namespace orvan
