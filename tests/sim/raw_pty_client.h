// A bare-bones tool side for the simulator tests: the slave path opened raw, bytes written and
// read with deadlines, and the steps every conversation starts with (beacon, 0xFE x3, reopen
// at 115200, "SYN"). Deliberately independent of the tool's own serial code.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;

inline Bytes B(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

class RawPort {
 public:
  explicit RawPort(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0) {
      SetBaud(4800);
    }
  }
  ~RawPort() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  RawPort(const RawPort&) = delete;
  RawPort& operator=(const RawPort&) = delete;

  bool ok() const { return fd_ >= 0; }

  bool SetBaud(unsigned baud) {
    termios settings{};
    if (tcgetattr(fd_, &settings) != 0) {
      return false;
    }
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&settings, baud == 4800 ? B4800 : baud == 9600 ? B9600 : B115200);
    return tcsetattr(fd_, TCSANOW, &settings) == 0;
  }
  void Purge() { tcflush(fd_, TCIFLUSH); }

  bool Write(const Bytes& bytes) {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  bool Write(std::string_view text) { return Write(B(text)); }

  // What arrives within timeoutMs, up to n bytes (returns early once n bytes are there).
  Bytes Read(std::size_t n, int timeoutMs = 2000) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        break;
      }
      pollfd in{fd_, POLLIN, 0};
      if (poll(&in, 1, static_cast<int>(left)) <= 0) {
        break;
      }
      std::uint8_t buffer[2048];
      const std::size_t want = std::min(n - got.size(), sizeof buffer);
      const ssize_t r = ::read(fd_, buffer, want);
      if (r <= 0) {
        lastReadFailed_ = true;
        break;
      }
      got.insert(got.end(), buffer, buffer + r);
    }
    return got;
  }
  bool lastReadFailed() const { return lastReadFailed_; }

  // Listens for the beacon at 4800 baud and answers it with 0xFE three times.
  bool AnswerBeacon() {
    SetBaud(4800);
    Purge();
    const Bytes first = Read(1, 3000);
    if (first != Bytes{0xFD}) {
      return false;
    }
    Write(Bytes{0xFE, 0xFE, 0xFE});
    return true;
  }

  // A whole conversation start: beacon, answer, 115200 baud, "SYN" and its echo.
  bool Connect() {
    if (!AnswerBeacon()) {
      return false;
    }
    tcdrain(fd_);
    SetBaud(115200);
    Purge();
    Write("SYN");
    return Read(3) == B("SYN");
  }

 private:
  int fd_ = -1;
  bool lastReadFailed_ = false;
};

inline std::uint8_t Xor(const Bytes& bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) {
    sum ^= b;
  }
  return sum;
}

}  // namespace orvan::test
