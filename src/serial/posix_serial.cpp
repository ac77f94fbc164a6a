// The serial port on POSIX systems: a termios device in raw mode, read with poll() so that
// every read ends within the Win32 time-outs the protocol code counts on.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "posix_open_watch.h"
#include "posix_signal_restore.h"
#include "posix_time.h"
#include "posix_uucp_lock.h"
#include "serial/port_holders.h"
#include "serial/posix_port_holders.h"
#include "serial/posix_port_list.h"
#include "serial/serial_backend.h"
#include "serial/timed_read.h"

namespace orvan {
namespace {

std::optional<speed_t> SpeedFor(std::uint32_t baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return std::nullopt;
  }
}

PortError ErrorFromErrno(int error) {
  PortError result;
  result.osError = error;
  result.detail = std::strerror(error);
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      result.kind = PortError::Kind::NotFound;
      break;
    case EBUSY:
    case EWOULDBLOCK:
      result.kind = PortError::Kind::Busy;
      break;
    case EACCES:
    case EPERM:
      result.kind = PortError::Kind::PermissionDenied;
      break;
    case EIO:
      result.kind = PortError::Kind::DeviceGone;
      break;
    default:
      result.kind = PortError::Kind::Other;
      break;
  }
  return result;
}

PortError InUse(std::string why, const std::vector<PortHolder>& holders = {}) {
  PortError result;
  result.kind = PortError::Kind::Busy;
  result.osError = EBUSY;
  result.detail = std::move(why);
  result.heldBy = DescribeHolders(holders);
  return result;
}

PortError AlsoOpenIn(const std::vector<PortHolder>& others) {
  return InUse("the port is also open in " + DescribeHolders(others), others);
}

PortError LockedBy(const PortHolder& owner) {
  return InUse("locked by " + DescribeHolders({owner}), {owner});
}

PortError NotSerialPort(std::string what) {
  PortError result;
  result.kind = PortError::Kind::NotSerialPort;
  result.osError = ENOTTY;
  result.detail = std::move(what);
  return result;
}

// What a path names when it is no character device, in the words of the message.
std::string FileKind(mode_t mode) {
  if (S_ISREG(mode)) {
    return "a regular file";
  }
  if (S_ISDIR(mode)) {
    return "a folder";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  return "not a device";
}

// What an open found and took: the line settings to put back, and whether the exclusive flag
// is ours to clear (a flag another program set is never touched).
struct FoundState {
  termios settings{};
  bool exclusiveSetByUs = false;
};

// What keeps others off a port we opened, beside the descriptor: our UUCP lock file, and a
// watch for anyone who opens the node after the look that found it free. From the open to the
// end of the last use of it (its claim's, where it is claimed).
struct KeptPort {
  std::unique_ptr<UucpLock> lock;
  std::shared_ptr<OpenWatch> watch;
};

// The port a claim keeps: a second descriptor of the open that took the lock, so the lock (which
// belongs to that open) and the terminal itself live on when the handle's own descriptor is
// closed, and the reopens of the claim's port are copies of it. The node's identity tells
// whether a name is the claimed port. Put back through this descriptor, the settings can only
// ever reach the terminal that was opened: a port that is gone meanwhile refuses them, and a
// new device under the same name is never touched.
class PosixPortClaim final : public PortClaim {
 public:
  PosixPortClaim(int fd, dev_t device, ino_t inode, FoundState found,
                 std::shared_ptr<KeptPort> kept)
      : fd_(fd),
        device_(device),
        inode_(inode),
        found_(found),
        kept_(std::move(kept)),
        signalSlot_(RestoreTerminalOnSignal(fd_, found_.settings, found_.exclusiveSetByUs)) {}
  ~PosixPortClaim() override {
    ForgetSignalSlot(signalSlot_);
    tcsetattr(fd_, TCSANOW, &found_.settings);
    if (found_.exclusiveSetByUs) {
      ioctl(fd_, TIOCNXCL);
    }
    flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  PosixPortClaim(const PosixPortClaim&) = delete;
  PosixPortClaim& operator=(const PosixPortClaim&) = delete;

  bool Keeps(const std::string& name) const {
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
  }

  int Duplicate() const { return fcntl(fd_, F_DUPFD_CLOEXEC, 0); }

  // Shared by the claim's reopens, so that a look at the system's open files before each
  // conversation is only taken when someone opened the port since the last one.
  const std::shared_ptr<KeptPort>& Kept() const { return kept_; }

 private:
  int fd_;
  dev_t device_;
  ino_t inode_;
  FoundState found_;
  std::shared_ptr<KeptPort> kept_;  // the lock file goes when the last of its users ends
  int signalSlot_;
};

// USB-serial adapters otherwise hold received bytes back for up to 16 ms before passing them
// on, which every answer of the device would pay. Drivers that do not support it refuse.
void AskForLowLatency(int fd) {
#if defined(__linux__)
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
  }
#else
  (void)fd;
#endif
}

class PosixSerialHandle final : public SerialHandle {
 public:
  // `heldByClaim`: `fd` is a copy of a claim's descriptor, which keeps lock, flag and settings.
  PosixSerialHandle(int fd, bool heldByClaim, FoundState found, std::shared_ptr<KeptPort> kept)
      : fd_(fd), heldByClaim_(heldByClaim), found_(found), kept_(std::move(kept)) {}
  ~PosixSerialHandle() override { Close(); }
  PosixSerialHandle(const PosixSerialHandle&) = delete;
  PosixSerialHandle& operator=(const PosixSerialHandle&) = delete;

  bool Configure(const LineSettings& settings) override {
    touched_ = true;
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) {
      return false;
    }
    const tcflag_t hardwareFlow = tio.c_cflag & CRTSCTS;  // kept as the driver has it
    cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);  // binary data: no XON/XOFF
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | hardwareFlow;
    tio.c_cflag |= settings.dataBits == 7 ? CS7 : CS8;
    if (settings.parity != LineSettings::Parity::None) {
      tio.c_cflag |= PARENB;
      if (settings.parity == LineSettings::Parity::Odd) {
        tio.c_cflag |= PARODD;
      }
    }
    if (settings.stopBits == 2) {
      tio.c_cflag |= CSTOPB;
    }
    // Reads wait in poll(); read() itself only collects what is already there.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    bool speedOk = false;
    if (const auto speed = SpeedFor(settings.baudRate)) {
      speedOk = cfsetispeed(&tio, *speed) == 0 && cfsetospeed(&tio, *speed) == 0;
    }
    return tcsetattr(fd_, TCSANOW, &tio) == 0 && speedOk;
  }

  bool SetTimeouts(const CommTimeouts& timeouts) override {
    timeouts_ = timeouts;
    return true;
  }

  // The kernel's queues have fixed sizes, large enough for the tool's blocks.
  bool SetQueueSizes(std::uint32_t, std::uint32_t) override { return true; }

  // Reads and writes are synchronous, so there is never a pending one to abort: only the
  // clear flags do anything.
  void Purge(unsigned flags) override {
    touched_ = true;
    const bool rx = (flags & kPurgeRxClear) != 0;
    const bool tx = (flags & kPurgeTxClear) != 0;
    if (rx && tx) {
      tcflush(fd_, TCIOFLUSH);
    } else if (rx) {
      tcflush(fd_, TCIFLUSH);
    } else if (tx) {
      tcflush(fd_, TCOFLUSH);
    }
  }

  // The time-outs are TimedRead's; the descriptor only waits until readable and reads.
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
    touched_ = true;
    Line line(*this);
    return TimedRead(timeouts_, line, buffer, count);
  }

  std::size_t Write(const std::uint8_t* buffer, std::size_t count) override {
    touched_ = true;
    if (gone_) {
      return 0;
    }
    const std::int64_t total = static_cast<std::int64_t>(timeouts_.writeTotalMultiplier) *
                                   static_cast<std::int64_t>(count) +
                               timeouts_.writeTotalConstant;
    const std::int64_t start = MonotonicMs();
    std::size_t written = 0;
    while (written < count) {
      const ssize_t n = ::write(fd_, buffer + written, count - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno != EAGAIN) {
        MarkGone();
        break;
      }
      // The output queue is full (or held by flow control): wait for room within the
      // write's total time-out.
      const std::int64_t left = total - (MonotonicMs() - start);
      if (left <= 0) {
        break;
      }
      pollfd pfd{fd_, POLLOUT, 0};
      if (poll(&pfd, 1, static_cast<int>(left)) == 0) {
        break;
      }
    }
    return written;
  }

  void Close() override {
    if (fd_ < 0) {
      return;
    }
    // An open that did nothing on the port (one that found another program there) lets go
    // without a flush: the input is that program's.
    if (touched_) {
      tcflush(fd_, TCIFLUSH);
      if (!gone_) {
        DrainOutput();
      }
    }
    // A claim keeps the flag and the lock (and this open's copy shares them): they go with it.
    if (!claimed_ && !heldByClaim_) {
      // The exclusive flag belongs to the terminal, not to our descriptor: while anyone else
      // keeps the terminal open it would outlive this close and refuse every later open.
      if (found_.exclusiveSetByUs) {
        ioctl(fd_, TIOCNXCL);
      }
      flock(fd_, LOCK_UN);
    }
    ::close(fd_);
    fd_ = -1;
    kept_.reset();
  }

  std::unique_ptr<PortClaim> Claim() override {
    struct stat info {};
    if (fd_ < 0 || heldByClaim_ || fstat(fd_, &info) != 0) {
      return nullptr;
    }
    const int lockFd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (lockFd < 0) {
      return nullptr;
    }
    claimed_ = true;
    return std::make_unique<PosixPortClaim>(lockFd, info.st_dev, info.st_ino, found_, kept_);
  }

  bool HeldByClaim() const override { return heldByClaim_; }

  // Neither the lock nor the exclusive flag keeps out a program that opened the port before
  // us, nor one running as root: only the system's list of open files shows them. The open
  // looked before it took the port; a look again walks the list only when the watch saw
  // someone open the node since the last look that found nobody.
  bool InUseElsewhere(PortError* error) override {
    OpenWatch* watch = Watch();
    if (watch != nullptr) {
      if (watch->QuietSinceCleanLook()) {
        return false;
      }
      watch->BeginLook();
    }
    const std::vector<PortHolder> others = OtherProgramsUsingTerminal(fd_);
    if (others.empty()) {
      if (watch != nullptr) {
        watch->LookWasClean();
      }
      return false;
    }
    *error = AlsoOpenIn(others);
    return true;
  }

  bool OpenedElsewhereSinceLook() override {
    OpenWatch* watch = Watch();
    return watch != nullptr && watch->CanTell() && !watch->QuietSinceCleanLook();
  }

 private:
  void MarkGone() { gone_ = true; }
  OpenWatch* Watch() const { return kept_ != nullptr ? kept_->watch.get() : nullptr; }

  // The descriptor as TimedRead waits on it and reads it.
  class Line final : public TimedLine {
   public:
    explicit Line(PosixSerialHandle& handle) : handle_(handle) {}
    LineWait WaitReadable(std::uint32_t ms) override {
      pollfd pfd{handle_.fd_, POLLIN, 0};
      const int ready = poll(&pfd, 1, static_cast<int>(ms));
      if (ready < 0) {
        return errno == EINTR ? LineWait::Again : LineWait::Quiet;
      }
      if (ready == 0) {
        return LineWait::Quiet;
      }
      if ((pfd.revents & POLLIN) == 0) {
        handle_.MarkGone();  // hang-up or error with nothing left to read
        return LineWait::Gone;
      }
      return LineWait::Readable;
    }
    std::size_t Take(std::uint8_t* buffer, std::size_t count) override {
      const ssize_t n = ::read(handle_.fd_, buffer, count);
      if (n > 0) {
        return static_cast<std::size_t>(n);
      }
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        handle_.MarkGone();  // end of file or EIO: the device has gone
      }
      return 0;
    }
    bool Gone() const override { return handle_.gone_; }
    std::int64_t NowMs() override { return MonotonicMs(); }
    void SleepMs(std::uint32_t ms) override { orvan::SleepMs(ms); }

   private:
    PosixSerialHandle& handle_;
  };

  // A real port would send what is queued before it closes; wait for that, but never for
  // long: a line held by flow control must not keep the tool from closing.
  void DrainOutput() {
    const std::int64_t start = MonotonicMs();
    const std::int64_t limit = 2000;
    int pending = 0;
    while (ioctl(fd_, TIOCOUTQ, &pending) == 0 && pending > 0 && MonotonicMs() - start < limit) {
      SleepMs(1);
    }
  }

  int fd_;
  const bool heldByClaim_;  // opened under a claim: the claim holds the lock, this open none
  bool claimed_ = false;    // this open's lock was handed to a claim
  FoundState found_;
  std::shared_ptr<KeptPort> kept_;  // shared with the claim this open made or is a copy of
  bool touched_ = false;            // a setting, a purge, a read or a write was made
  // Until SetTimeouts is called (a port opened with baud rate 0 never gets it) reads still end
  // after a while instead of returning at once to a caller that would ask again and again.
  CommTimeouts timeouts_ = kPortTimeouts;
  bool gone_ = false;
};

class PosixSerialSystem final : public SerialSystem {
 public:
  std::unique_ptr<SerialHandle> Open(const std::string& name, PortError* error) override {
    return OpenReporting(name, nullptr, error);
  }

  std::unique_ptr<SerialHandle> OpenClaimed(const std::string& name, const PortClaim& claim,
                                            PortError* error) override {
    return OpenReporting(name, dynamic_cast<const PosixPortClaim*>(&claim), error);
  }

  std::vector<std::string> ListPorts() override { return ListSystemSerialPorts(); }

 private:
  static std::unique_ptr<SerialHandle> OpenReporting(const std::string& name,
                                                     const PosixPortClaim* claim,
                                                     PortError* error) {
    PortError failure;
    auto handle = OpenPort(name, claim, &failure);
    if (!handle && error != nullptr) {
      *error = failure;
    }
    return handle;
  }

  static std::unique_ptr<SerialHandle> OpenPort(const std::string& name,
                                                const PosixPortClaim* claim, PortError* error) {
    // The claim's port is not opened anew: a copy of the claim's descriptor keeps it ours
    // without a moment in which another program could get in (and a user who is not root can
    // reopen a terminal that is exclusive only this way).
    if (claim != nullptr && claim->Keeps(name)) {
      const int fd = claim->Duplicate();
      if (fd < 0) {
        *error = ErrorFromErrno(errno);
        return nullptr;
      }
      return std::make_unique<PosixSerialHandle>(fd, true, FoundState{}, claim->Kept());
    }
    // Only a character device can be a serial port. Anything else is refused before it is
    // opened: the protocol's bytes never go into an ordinary file named by mistake, and a FIFO
    // or a folder is never opened at all.
    struct stat info {};
    if (stat(name.c_str(), &info) == 0 && !S_ISCHR(info.st_mode)) {
      *error = NotSerialPort(FileKind(info.st_mode));
      return nullptr;
    }
    // A terminal program that keeps the port by the lock-file convention may not have it open
    // this moment; it is not opened, so not even a byte of its is read.
    if (const std::optional<PortHolder> owner = PortLockOwner(name)) {
      *error = LockedBy(*owner);
      return nullptr;
    }
    // O_NONBLOCK: a port waiting for a carrier must not stall the open. The descriptor stays
    // non-blocking afterwards: reads wait in poll(), and a write must be able to give up
    // when flow control holds the line, which a blocking write cannot.
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      *error = ErrorFromErrno(errno);
      return nullptr;
    }
    FoundState found;
    if (tcgetattr(fd, &found.settings) != 0) {
      // A character device that is no terminal (such as /dev/null).
      const int ttyError = errno;
      ::close(fd);
      *error = ttyError == ENOTTY ? NotSerialPort("a device that is not a terminal")
                                  : ErrorFromErrno(ttyError);
      return nullptr;
    }
    // Before the first lock, flag, setting or byte: a port that another program has open is
    // left to it as it is (a terminal program, ser2net serving it to a remote update; they
    // take no lock of ours). The watch begins first, so an open after the look is seen later.
    auto kept = std::make_shared<KeptPort>();
    kept->watch = std::make_shared<OpenWatch>(fd);
    if (const std::vector<PortHolder> others = OtherProgramsUsingTerminal(fd); !others.empty()) {
      ::close(fd);
      *error = AlsoOpenIn(others);
      return nullptr;
    }
    kept->watch->LookWasClean();
    // Our lock file where terminal programs and ser2net look (they open ports as root).
    std::optional<PortHolder> lockOwner;
    kept->lock = UucpLock::Take(name, &lockOwner);
    if (kept->lock == nullptr) {
      ::close(fd);
      *error = LockedBy(lockOwner.value_or(PortHolder{}));
      return nullptr;
    }
    // Then our flock: TIOCEXCL does not stop root, the lock does. Taking it before setting
    // the flag means a refused open never clears the flag of the program that holds the port.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int lockError = errno;
      ::close(fd);
      *error = ErrorFromErrno(lockError == EWOULDBLOCK ? EBUSY : lockError);
      return nullptr;
    }
    // A flag already set is another program's (ours never outlives our use of the port): root
    // passes it, but the port is that program's, and its flag stays as it is.
    if (ExclusiveFlagSet(fd)) {
      ::close(fd);
      *error = InUse("another program keeps it exclusive");
      return nullptr;
    }
    found.exclusiveSetByUs = ioctl(fd, TIOCEXCL) == 0;
    AskForLowLatency(fd);
    return std::make_unique<PosixSerialHandle>(fd, false, found, std::move(kept));
  }

  static bool ExclusiveFlagSet(int fd) {
#if defined(TIOCGEXCL)
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
    (void)fd;
    return false;  // the system cannot tell; its open refuses such a port to all but root
#endif
  }
};

}  // namespace

SerialSystem& NativeSerialSystem() {
  static PosixSerialSystem system;
  return system;
}

}  // namespace orvan
