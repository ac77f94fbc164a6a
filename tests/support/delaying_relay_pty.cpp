/*
 * Relays TCP connections with a fixed delay. Start() opens the listener and the stop pipe and runs
 * Accept() on a thread; for each client it connects to the target and starts two Forward()
 * threads, one per direction, which share the socket pair. Chunks wait in a queue private to their
 * thread, while the recorded client streams and the thread list are shared under mutex_. Stop()
 * wakes the threads through the pipe, joins them and then closes the descriptors.
 */
#include "support/delaying_relay_pty.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace orvan::test {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Without this, Nagle's algorithm could hold small chunks back and add to the configured delay.
void NoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// send() may take part of the data, so the loop goes on from the first unsent byte. MSG_NOSIGNAL
// turns a closed peer into a false return instead of a SIGPIPE that would end the test process.
bool SendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The delay is the same for each chunk and the clock is steady, so due times never decrease along
// the queue and checking its front is enough.
struct HeldChunk {
  Clock::time_point due;
  std::vector<std::uint8_t> bytes;
  bool end = false;  // the sender ended its side here
};

}  // namespace

// The two sockets of one relayed connection; the last direction to end closes them (each
// direction's thread holds the pair).
struct DelayingRelay::Pair {
  Pair(int clientSide, int serverSide) : client(clientSide), server(serverSide) {}
  ~Pair() {
    close(client);
    close(server);
  }
  const int client;
  const int server;
};

DelayingRelay::~DelayingRelay() {
  Stop();
}

bool DelayingRelay::Start(std::uint16_t target, std::chrono::milliseconds delay,
                          std::string* error) {
  target_ = target;
  delay_ = delay;
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);  // the system picks a free port
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 8) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(stop_, O_CLOEXEC) != 0) {
    *error = std::string("relay cannot listen: ") + std::strerror(errno);
    return false;
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the threads read target_, delay_ and the descriptors without a lock.
  acceptor_ = std::thread([this] { Accept(); });
  return true;
}

void DelayingRelay::Stop() {
  // The thread is not joinable before a successful Start() or after an earlier Stop(), so a
  // repeated call does nothing and closes no descriptor twice.
  if (!acceptor_.joinable()) {
    return;
  }
  // No thread reads this byte, so the pipe stays readable for all of them.
  const char byte = 1;
  (void)!write(stop_[1], &byte, 1);
  // Once the acceptor has ended no forwarder can be added, so the list taken below is complete.
  acceptor_.join();
  std::vector<std::thread> forwarders;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The threads are moved out and joined without the lock: Forward() takes mutex_ to record
    // data, and joining while holding it could deadlock.
    forwarders.swap(forwarders_);
  }
  for (std::thread& forwarder : forwarders) {
    forwarder.join();
  }
  close(listener_);
  close(stop_[0]);
  close(stop_[1]);
  listener_ = stop_[0] = stop_[1] = -1;
}

std::vector<std::vector<std::uint8_t>> DelayingRelay::ClientStreams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clientStreams_;
}

std::string DelayingRelay::PortName() const {
  return "rfc2217://127.0.0.1:" + std::to_string(port_);
}

void DelayingRelay::Accept() {
  for (;;) {
    pollfd fds[2] = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    // After EINTR both revents are still 0, so the loop simply polls again.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      return;
    }
    if (fds[0].revents != 0) {
      return;
    }
    if ((fds[1].revents & POLLIN) == 0) {
      continue;
    }
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      continue;
    }
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(target_);
    if (server < 0 ||
        connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(client);  // as a link whose far end is down: the connection ends at once
      if (server >= 0) {
        close(server);
      }
      continue;
    }
    NoDelay(client);
    NoDelay(server);
    const auto pair = std::make_shared<Pair>(client, server);
    std::lock_guard<std::mutex> lock(mutex_);
    // Forward() gets an index, not a reference, since a later connection may reallocate
    // clientStreams_.
    const std::size_t stream = clientStreams_.size();
    clientStreams_.emplace_back();
    forwarders_.emplace_back([this, pair, stream] { Forward(pair->client, pair->server, stream); });
    forwarders_.emplace_back([this, pair] { Forward(pair->server, pair->client, std::nullopt); });
  }
}

// Reads `from`, holds each chunk for the delay, writes it to `to`; an end read from `from` is
// passed on (a half close) once the chunks before it are out.
void DelayingRelay::Forward(int from, int to, std::optional<std::size_t> stream) {
  std::deque<HeldChunk> held;
  bool ended = false;
  std::uint8_t buffer[4096];
  for (;;) {
    int timeout = -1;
    if (!held.empty()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(held.front().due - Clock::now());
      // The cast cuts fractions, so 0.4 ms left would become 0 and make poll() spin; adding 1
      // rounds up. An overdue chunk, say -5, is clamped to 0, as a negative timeout would wait
      // forever.
      timeout = static_cast<int>(std::max<std::int64_t>(left.count() + 1, 0));
    }
    // poll() skips a negative descriptor. An ended socket left in the set would stay readable and
    // keep waking the loop.
    pollfd fds[2] = {{stop_[0], POLLIN, 0}, {ended ? -1 : from, POLLIN, 0}};
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) {
      break;
    }
    // Stopping drops the chunks still held.
    if (fds[0].revents != 0) {
      break;
    }
    if (fds[1].revents != 0) {
      const ssize_t n = recv(from, buffer, sizeof buffer, 0);
      if (n > 0) {
        held.push_back({Clock::now() + delay_, {buffer, buffer + n}});
        // Recorded when read, so ClientStreams() can already show bytes that are still waiting out
        // their delay.
        if (stream) {
          std::lock_guard<std::mutex> lock(mutex_);
          std::vector<std::uint8_t>& recorded = clientStreams_[*stream];
          recorded.insert(recorded.end(), buffer, buffer + n);
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        held.push_back({Clock::now() + delay_, {}, true});
        ended = true;
      }
    }
    while (!held.empty() && held.front().due <= Clock::now()) {
      if (held.front().end) {
        shutdown(to, SHUT_WR);
        return;
      }
      if (!SendAll(to, held.front().bytes)) {
        // The far side is gone: end both ways, as a broken link would.
        shutdown(from, SHUT_RDWR);
        return;
      }
      held.pop_front();
    }
  }
}

}  // namespace orvan::test
