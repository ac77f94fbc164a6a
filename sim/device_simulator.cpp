/*
 * Runs the simulated device on a thread of its own and lets other threads steer it. Start() opens
 * a pseudo-terminal and a wake pipe, then launches Run(), which calls a DeviceSession on a
 * DeviceLine over and over. To stop, unplug or replug, a caller leaves its request under
 * controlMutex and writes a byte to the pipe; unplug and replug then wait on controlDone until the
 * thread has carried the request out. Versions, faults, uploads and statistics go through
 * DeviceShared under its separate mutex and need no wake-up.
 */
#include "device_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "device_line.h"
#include "device_session.h"
#include "pseudo_terminal.h"

namespace orvan::sim {
namespace {

// A new pseudo-terminal whose path differs from `avoid` (the kernel hands a freed number out
// again at once; a device that moves must show up under a new name). The master is
// non-blocking, so that a full line never stalls the device.
std::unique_ptr<Pty> CreatePty(const std::string& avoid, std::string* error) {
  std::vector<std::unique_ptr<Pty>> taken;  // held open until a new number comes up
  // Each rejected terminal stays open in `taken`, so its number is in use and the next attempt
  // must get a different one. All of them close on return.
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto pty = std::make_unique<Pty>();
    if (!pty->Create(error)) {
      return nullptr;
    }
    const int flags = fcntl(pty->master(), F_GETFL);
    if (flags < 0 || fcntl(pty->master(), F_SETFL, flags | O_NONBLOCK) != 0) {
      if (error != nullptr) {
        *error =
            std::string("cannot make the pseudo-terminal non-blocking: ") + std::strerror(errno);
      }
      return nullptr;
    }
    if (pty->path() != avoid) {
      return pty;
    }
    taken.push_back(std::move(pty));
  }
  if (error != nullptr) {
    *error = "no new pseudo-terminal number came up";
  }
  return nullptr;
}

}  // namespace

struct DeviceSimulator::Impl {
  SimConfig config;
  DeviceShared shared;

  // Requests to the device thread, and their completion.
  std::mutex controlMutex;
  std::condition_variable controlDone;
  bool running = false;
  bool threadRunning = false;  // the device thread has been scheduled and serves the line
  bool stopRequested = false;
  bool unplugRequested = false;
  std::unique_ptr<Pty> replugPty;

  // Once the thread runs, other threads hand over a new terminal through replugPty and leave this
  // pointer alone until the join.
  std::unique_ptr<Pty> pty;  // the device thread's while it runs
  std::string portPath;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::thread thread;

  void Wake() {
    const char byte = 1;
    // The result can be ignored: the pipe is non-blocking, and if it is full, a wake-up is already
    // waiting in it.
    [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite, &byte, 1);
  }
  void DrainWake() {
    char buffer[64];
    // Ends when the empty non-blocking pipe makes read() return -1; on a blocking pipe this loop
    // would hang.
    while (::read(wakeRead, buffer, sizeof buffer) > 0) {
    }
  }
  void Log(const std::string& line) {
    if (shared.log) {
      shared.log(line);
    }
  }
  void Run();
};

void DeviceSimulator::Impl::Run() {
  {
    std::lock_guard lock(controlMutex);
    threadRunning = true;
    controlDone.notify_all();
  }
  std::unique_ptr<DeviceLine> line;
  std::unique_ptr<DeviceSession> session;
  // The order matters: the session holds a reference to the line, and the line was built on the
  // terminal, so the users go before what they use.
  auto closeLine = [&] {
    session.reset();
    line.reset();
    if (pty) {
      pty->Close();
    }
  };
  for (;;) {
    // Drain first, then look at the requests. A request made after the drain leaves its byte in
    // the pipe and cuts the next wait short; draining after the check could swallow that byte and
    // leave the request unseen.
    DrainWake();
    {
      std::lock_guard lock(controlMutex);
      if (stopRequested) {
        break;
      }
      if (unplugRequested) {
        closeLine();
        unplugRequested = false;
        controlDone.notify_all();
      }
      // Handled after unplugRequested, so if both are pending the new terminal survives. Moving
      // from replugPty empties it, which is what Replug() waits for.
      if (replugPty) {
        closeLine();
        pty = std::move(replugPty);
        controlDone.notify_all();
      }
    }
    // With no open terminal there is nothing to serve, so the thread sleeps without a time limit
    // until a wake byte arrives.
    if (!pty || !pty->IsOpen()) {
      pollfd wake{wakeRead, POLLIN, 0};
      poll(&wake, 1, -1);
      continue;
    }
    if (!line) {
      line = std::make_unique<DeviceLine>(*pty, wakeRead, config.pacing, config.answerSlowdown);
      session = std::make_unique<DeviceSession>(*line, shared);
    }
    switch (session->RunOnce()) {
      case SessionEnd::Continue:
      case SessionEnd::Interrupted:
        // Leaves only the switch; the loop then checks the requests again before the next
        // RunOnce().
        break;
      case SessionEnd::Gone:
        Log("the line broke: device gone until replugged");
        // The closed terminal makes the next pass sleep in poll() until a request comes, so the
        // thread outlives a broken line.
        closeLine();
        break;
      case SessionEnd::Unplug:
        Log("unplugged");
        closeLine();
        break;
    }
  }
  closeLine();
}

DeviceSimulator::DeviceSimulator(SimConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  impl_->shared.Configure(impl_->config);
}

DeviceSimulator::~DeviceSimulator() {
  Stop();
}

bool DeviceSimulator::Start(std::string* error) {
  Impl& impl = *impl_;
  if (impl.running) {
    return true;
  }
  if (!impl.config.expectedImagePath.empty()) {
    impl.shared.expected = ExpectedImage::Load(impl.config.expectedImagePath, error);
    if (!impl.shared.expected) {
      return false;
    }
  }
  impl.pty = CreatePty("", error);
  if (!impl.pty) {
    return false;
  }
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    if (error != nullptr) {
      *error = std::string("cannot create the wake pipe: ") + std::strerror(errno);
    }
    impl.pty.reset();
    return false;
  }
  impl.wakeRead = wake[0];
  impl.wakeWrite = wake[1];
  impl.portPath = impl.pty->path();
  impl.stopRequested = false;
  impl.running = true;
  // Reset before the thread exists, so that a second Start() after Stop() waits for the new thread
  // and not for the old one's flag.
  impl.threadRunning = false;
  impl.thread = std::thread([&impl] { impl.Run(); });
  // A new thread can wait a long time for its first turn on a loaded machine; a tool that
  // starts searching as soon as Start() returns must find the beacon.
  std::unique_lock lock(impl.controlMutex);
  impl.controlDone.wait(lock, [&impl] { return impl.threadRunning; });
  return true;
}

void DeviceSimulator::Stop() {
  Impl& impl = *impl_;
  if (!impl.running) {
    return;
  }
  {
    std::lock_guard lock(impl.controlMutex);
    impl.stopRequested = true;
  }
  // The flag is set before the wake-up so that the woken thread finds it. Terminal and pipe are
  // released only after the join, because the thread uses them until it ends.
  impl.Wake();
  impl.thread.join();
  impl.running = false;
  impl.pty.reset();
  impl.replugPty.reset();
  ::close(impl.wakeRead);
  ::close(impl.wakeWrite);
  impl.wakeRead = impl.wakeWrite = -1;
}

const std::string& DeviceSimulator::PortPath() const {
  return impl_->portPath;
}

void DeviceSimulator::Unplug() {
  Impl& impl = *impl_;
  std::unique_lock lock(impl.controlMutex);
  if (!impl.running) {
    if (impl.pty) {
      impl.pty->Close();
    }
    return;
  }
  impl.unplugRequested = true;
  impl.Wake();
  // The wait releases controlMutex, which the device thread needs to see the request and clear it.
  // On return the terminal is closed.
  impl.controlDone.wait(lock, [&impl] { return !impl.unplugRequested; });
}

bool DeviceSimulator::Replug(std::string* error) {
  Impl& impl = *impl_;
  // Passing the current path makes the new terminal appear under another name, even when the old
  // one has already been closed.
  auto fresh = CreatePty(impl.portPath, error);
  if (!fresh) {
    return false;
  }
  std::unique_lock lock(impl.controlMutex);
  impl.portPath = fresh->path();
  if (!impl.running) {
    impl.pty = std::move(fresh);
    return true;
  }
  impl.replugPty = std::move(fresh);
  impl.Wake();
  impl.controlDone.wait(lock, [&impl] { return !impl.replugPty; });
  return true;
}

void DeviceSimulator::SetVersions(std::uint16_t main, std::uint16_t sub, std::uint16_t gps) {
  std::lock_guard lock(impl_->shared.mutex);
  impl_->shared.mainVersion = main;
  impl_->shared.subVersion = sub;
  impl_->shared.gpsVersion = gps;
}

void DeviceSimulator::SetModelCode(std::uint8_t modelCode) {
  std::lock_guard lock(impl_->shared.mutex);
  impl_->shared.modelCode = modelCode;
}

void DeviceSimulator::SetFaults(std::vector<Fault> faults) {
  std::lock_guard lock(impl_->shared.mutex);
  impl_->shared.faults.Reset(std::move(faults));
}

std::vector<ReceivedUpload> DeviceSimulator::Uploads() const {
  std::lock_guard lock(impl_->shared.mutex);
  // Returns a copy made under the lock, so the caller can read it while the device goes on
  // receiving.
  return impl_->shared.uploads;
}

SimStats DeviceSimulator::Stats() const {
  std::lock_guard lock(impl_->shared.mutex);
  return impl_->shared.stats;
}

}  // namespace orvan::sim
