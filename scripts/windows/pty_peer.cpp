// A Linux peer for the Win32 serial smoke test under Wine: serves a pseudo-terminal (its
// path is the first line on stdout) that Wine's COM port is linked to.
//
// It reads at its own pace (a pause after each wake-up), so bytes written by the Windows
// side sit unread in the terminal while that side closes and reopens the port: a purge or
// close that drops written output shows up as missing echo bytes. Bytes are collected and
// answered only on request:
//   0x00  send back every collected byte XOR 0xFF, then 0xFF; forget them
//   0x01  send the line settings in force: speed (1: 115200, 2: 4800, 0xEE: other),
//         data bits, parity enabled (0/1), stop bits
// Any other byte is collected. Ends after --seconds (default 120) or on SIGTERM.
//
// Build: g++ -std=c++20 -O2 -o pty_peer pty_peer.cpp -lutil
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool MakeRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    return false;
  }
  cfmakeraw(&settings);
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

std::vector<std::uint8_t> LineSettingsReport(int slave) {
  termios settings{};
  tcgetattr(slave, &settings);
  const speed_t speed = cfgetospeed(&settings);
  const std::uint8_t speedCode = speed == B115200 ? 1 : speed == B4800 ? 2 : 0xEE;
  std::uint8_t dataBits = 0;
  switch (settings.c_cflag & CSIZE) {
    case CS5:
      dataBits = 5;
      break;
    case CS6:
      dataBits = 6;
      break;
    case CS7:
      dataBits = 7;
      break;
    default:
      dataBits = 8;
      break;
  }
  const std::uint8_t parity = (settings.c_cflag & PARENB) != 0 ? 1 : 0;
  const std::uint8_t stopBits = (settings.c_cflag & CSTOPB) != 0 ? 2 : 1;
  return {speedCode, dataBits, parity, stopBits};
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 120;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::atoi(argv[i + 1]);
    }
  }
  int master = -1;
  int slave = -1;  // kept open: the terminal keeps its settings between the peer's opens
  char path[256] = {};
  if (openpty(&master, &slave, path, nullptr, nullptr) != 0 || !MakeRaw(master) ||
      !MakeRaw(slave)) {
    std::perror("pty_peer: openpty");
    return 1;
  }
  std::printf("%s\n", path);
  std::fflush(stdout);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::uint8_t> collected;
  while (std::chrono::steady_clock::now() < end) {
    pollfd watch{master, POLLIN, 0};
    if (poll(&watch, 1, 200) <= 0 || (watch.revents & POLLIN) == 0) {
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // our own pace
    std::uint8_t buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) {
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == 0x00) {
        std::vector<std::uint8_t> answer;
        for (std::uint8_t byte : collected) {
          answer.push_back(static_cast<std::uint8_t>(byte ^ 0xFF));
        }
        answer.push_back(0xFF);
        collected.clear();
        WriteAll(master, answer);
      } else if (buffer[i] == 0x01) {
        WriteAll(master, LineSettingsReport(slave));
      } else {
        collected.push_back(buffer[i]);
      }
    }
  }
  return 0;
}
