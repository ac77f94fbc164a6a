// A plain HTTP/1.1 client over a POSIX socket, for the tests of the station's page: one request
// per connection, the whole answer read until the server closes it (POSIX builds).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace orvan::test {

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string head, body;
};

// A TCP connection to 127.0.0.1:port; -1 when refused. receiveBuffer > 0 sets SO_RCVBUF first.
inline int ConnectLoopback(int port, int receiveBuffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the peer closes or `limit` passes; what came.
inline std::string ReadToEnd(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd poll{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&poll, 1, static_cast<int>(left.count())) <= 0) {
      return text;
    }
    char buffer[8192];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

inline HttpAnswer ParseAnswer(const std::string& text) {
  HttpAnswer answer;
  const std::size_t split = text.find("\r\n\r\n");
  if (text.rfind("HTTP/1.1 ", 0) != 0 || split == std::string::npos) {
    return answer;
  }
  answer.status = std::stoi(text.substr(9, 3));
  answer.head = text.substr(0, split);
  answer.body = text.substr(split + 4);
  return answer;
}

// METHOD target with `headers` (each line ending in \r\n), the connection closed after it.
inline HttpAnswer HttpRequest(int port, const std::string& method, const std::string& target,
                              const std::string& headers = "") {
  const int fd = ConnectLoopback(port);
  if (fd < 0) {
    return {};
  }
  SendAll(fd, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                  headers + "\r\n");
  const std::string text = ReadToEnd(fd);
  close(fd);
  return ParseAnswer(text);
}

inline HttpAnswer HttpGet(int port, const std::string& target, const std::string& headers = "") {
  return HttpRequest(port, "GET", target, headers);
}

// Asks GET /api/state until the answer has `status`, for up to 10 s (the server takes a moment
// to see connections closed).
inline bool WaitUntilServed(int port, int status) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (HttpGet(port, "/api/state").status != status) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    ::usleep(50 * 1000);
  }
  return true;
}

// Waits, reading nothing, until the peer resets the connection (true) or `limit` passes.
inline bool ResetByPeer(int fd, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd poll{fd, 0, 0};  // POLLERR and POLLHUP come unasked
    if (::poll(&poll, 1, 100) > 0 && (poll.revents & (POLLERR | POLLHUP)) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace orvan::test
