/*
 * Plays a misbehaving port server on a loopback port. The constructor opens the stop pipe and the
 * listener and starts Serve(), which accepts clients one after another and hands each to Flood()
 * or ForgeRates(), depending on the behaviour chosen. Both return when the client goes, stays idle
 * too long or the stop pipe becomes readable, and Serve() then closes the connection. The
 * destructor writes to that pipe and joins the thread before closing the descriptors.
 */
#include "support/hostile_rfc2217_server_pty.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

namespace orvan::test {

namespace {

constexpr std::uint8_t kIac = 255, kDo = 253, kWill = 251, kSb = 250, kSe = 240;
constexpr std::uint8_t kComPort = 44, kSetBaudRate = 1, kServerOffset = 100;

// Waits for the client or the stop pipe; false when stopped or the client went.
bool Readable(int client, int stop, int timeoutMs) {
  pollfd fds[2] = {{client, POLLIN, 0}, {stop, POLLIN, 0}};
  // A timeout or a failed poll also gives false. A hangup counts as readable, which lets the
  // caller's next accept or recv find out.
  return poll(fds, 2, timeoutMs) > 0 && fds[1].revents == 0;
}

bool SendAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t sent = send(fd, bytes, count, MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    bytes += sent;
    count -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

HostileRfc2217Server::HostileRfc2217Server(Behaviour behaviour, std::uint32_t forgedRate)
    : behaviour_(behaviour), forgedRate_(forgedRate) {
  if (pipe2(stop_, O_CLOEXEC) != 0) {
    return;
  }
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_, 4) != 0 ||
      getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listen_ >= 0) {
      close(listen_);
    }
    // Listening() tests for this value, so a failed setup shows there; no thread has been started.
    listen_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

HostileRfc2217Server::~HostileRfc2217Server() {
  if (stop_[1] >= 0) {
    // The byte is never read, so it first ends the client loop and then Serve(), which polls the
    // same pipe.
    [[maybe_unused]] const ssize_t written = write(stop_[1], "q", 1);
  }
  if (thread_.joinable()) {
    // The thread polls these descriptors, so it must be finished before they are closed.
    thread_.join();
  }
  for (const int fd : {listen_, stop_[0], stop_[1]}) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

std::string HostileRfc2217Server::PortName() const {
  return "rfc2217://127.0.0.1:" + std::to_string(port_);
}

void HostileRfc2217Server::Serve() {
  while (Readable(listen_, stop_[0], -1)) {
    const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      continue;
    }
    if (behaviour_ == Behaviour::FloodBeforeAgreement) {
      Flood(client);
    } else {
      ForgeRates(client);
    }
    close(client);
  }
}

// Agrees to nothing the client asks: it only asks for port control itself and then sends data.
void HostileRfc2217Server::Flood(int client) {
  const std::uint8_t opening[] = {kIac, kDo, kComPort};
  if (!SendAll(client, opening, sizeof opening)) {
    return;
  }
  // The letter 'A' is not the IAC byte 255, so the client sees plain data with no Telnet command
  // in it.
  const std::vector<std::uint8_t> chunk(64 * 1024, 'A');
  std::uint8_t ignored[4096];
  for (;;) {
    pollfd fds[2] = {{client, POLLOUT | POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // A client that neither takes nor sends anything for one second ends the flood.
    if (poll(fds, 2, 1000) <= 0 || fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP))) {
      return;
    }
    // Input is drained and discarded; a recv of 0 is also how an orderly close shows up.
    if ((fds[0].revents & POLLIN) != 0 && recv(client, ignored, sizeof ignored, 0) <= 0) {
      return;  // the client went
    }
    if ((fds[0].revents & POLLOUT) != 0) {
      // A blocking send could wait for room for the whole 64 KiB and miss the stop pipe. With
      // MSG_DONTWAIT it takes what fits, and EAGAIN just leads back to poll().
      const ssize_t sent = send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && errno != EAGAIN) {
        return;
      }
      // Counts bytes the local socket accepted, which the client need not have read yet.
      flooded_ += sent > 0 ? static_cast<std::uint64_t>(sent) : 0;
    }
  }
}

// Agrees to port control, then answers every SET-BAUDRATE (a question or a setting) with its own
// rate. Everything else the client sends is taken and ignored.
void HostileRfc2217Server::ForgeRates(int client) {
  // Carries bytes over between reads, since TCP may split a command anywhere.
  std::vector<std::uint8_t> pending;
  while (Readable(client, stop_[0], 10000)) {
    std::uint8_t buffer[4096];
    const ssize_t got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) {
      return;
    }
    pending.insert(pending.end(), buffer, buffer + got);
    std::vector<std::uint8_t> answer;
    std::size_t used = 0;
    for (std::size_t i = 0; i + 2 < pending.size(); ++i) {
      if (pending[i] != kIac) {
        continue;
      }
      if (pending[i + 1] == kWill && pending[i + 2] == kComPort) {
        answer.insert(answer.end(), {kIac, kDo, kComPort});
        used = i + 3;
      } else if (pending[i + 1] == kSb && i + 3 < pending.size() && pending[i + 2] == kComPort &&
                 pending[i + 3] == kSetBaudRate) {
        // The reply code is 1 + 100 = 101, followed by the rate with its high byte first: 57600 is
        // 0xE100 and goes out as 0, 0, 225, 0. The rate the client sent is not looked at.
        answer.insert(answer.end(),
                      {kIac, kSb, kComPort, static_cast<std::uint8_t>(kSetBaudRate + kServerOffset),
                       static_cast<std::uint8_t>(forgedRate_ >> 24),
                       static_cast<std::uint8_t>(forgedRate_ >> 16),
                       static_cast<std::uint8_t>(forgedRate_ >> 8),
                       static_cast<std::uint8_t>(forgedRate_), kIac, kSe});
        used = i + 4;
      }
    }
    // Drops everything through the last recognised command and keeps the rest. If IAC WILL arrives
    // without its option byte, used stays 0 and the command is matched after the next read.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    if (!answer.empty() && !SendAll(client, answer.data(), answer.size())) {
      return;
    }
  }
}

}  // namespace orvan::test
