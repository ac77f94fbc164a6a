/*
 * Opens a pseudo-terminal pair, makes both ends raw and reads back the speed set on the slave.
 * Create closes an earlier pair first and leaves either two open descriptors or two of -1, the
 * value that marks an end as closed. Close can therefore be called again, as the destructor does.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvan::sim {
namespace {

bool MakeRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    return false;
  }
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  // With these two a read blocks until at least one byte is there, with no timer.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

unsigned SpeedToBaud(speed_t speed) {
  switch (speed) {
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    case B230400:
      return 230400;
    default:
      return 0;
  }
}

}  // namespace

Pty::~Pty() {
  Close();
}

bool Pty::Create(std::string* error) {
  Close();
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    if (error != nullptr) {
      *error = std::string("openpty failed: ") + std::strerror(errno);
    }
    master_ = slave_ = -1;
    return false;
  }
  // Both sides raw before the first byte: a new slave is in cooked mode (echo, NAK kills
  // the line, CR/LF translated).
  if (!MakeRaw(slave_) || !MakeRaw(master_)) {
    if (error != nullptr) {
      *error = std::string("cannot set raw mode: ") + std::strerror(errno);
    }
    // Comes after the message is built, since close may change errno.
    Close();
    return false;
  }
  // Without this, a program started by exec would inherit the ends and keep them open after Close.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  path_ = name;
  return true;
}

void Pty::Close() {
  if (slave_ >= 0) {
    ::close(slave_);
    slave_ = -1;
  }
  if (master_ >= 0) {
    ::close(master_);
    master_ = -1;
  }
}

unsigned Pty::SlaveBaudRate() const {
  if (slave_ < 0) {
    return 0;
  }
  termios settings{};
  if (tcgetattr(slave_, &settings) != 0) {
    return 0;
  }
  return SpeedToBaud(cfgetospeed(&settings));
}

}  // namespace orvan::sim
