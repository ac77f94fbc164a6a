/*
 * Plays a device on a pseudo-terminal master from one thread. Run polls for input, hands the bytes
 * to Take, and sends the beacon when it is due and no input waits. Take counts beacon answers and
 * script bytes, and SendDueReplies writes the replies that have come due. The script position
 * belongs to the peer thread alone, while received_ and beaconAnswers_ are shared under mutex_.
 * Stop raises a flag, joins the thread and only then reads the terminal itself.
 */
#include "support/scripted_peer_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <future>

namespace orvan::test {
namespace {

constexpr std::uint8_t kBeaconAnswer = 0xFE;
constexpr int kBeaconAnswerCount = 3;
constexpr int kIdlePollMs = 10;
constexpr int kDrainQuietMs = 50;

}  // namespace

Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

ScriptedPeer::ScriptedPeer(int masterFd, Options options)
    : master_(masterFd), options_(std::move(options)) {
  // Non-blocking, so that a full terminal gives Send an EAGAIN and a chance to look at stop_. A
  // blocking write could keep the join in Stop waiting.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

ScriptedPeer::~ScriptedPeer() {
  Stop();
}

void ScriptedPeer::Start() {
  // Return only once the peer runs: a search that starts right away must find it beaconing,
  // even when a loaded machine is slow to give a new thread its first turn.
  std::promise<void> running;
  std::future<void> started = running.get_future();
  thread_ = std::thread([this, &running] {
    running.set_value();
    Run();
  });
  started.wait();
}

Bytes ScriptedPeer::Stop() {
  stop_.store(true);
  // A second Stop, such as the destructor's after an explicit one, finds nothing to join and skips
  // the drain.
  if (thread_.joinable()) {
    thread_.join();
    // Bytes written by the tool just before can still be on their way through the terminal.
    std::uint8_t buffer[256];
    pollfd pfd{master_, POLLIN, 0};
    // The limit is a gap, not a total: each chunk read starts a new 50 ms wait.
    while (poll(&pfd, 1, kDrainQuietMs) > 0 && (pfd.revents & POLLIN) != 0) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      std::lock_guard lock(mutex_);
      received_.insert(received_.end(), buffer, buffer + n);
    }
  }
  return Received();
}

Bytes ScriptedPeer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

int ScriptedPeer::BeaconAnswers() const {
  std::lock_guard lock(mutex_);
  return beaconAnswers_;
}

bool ScriptedPeer::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (Received().size() >= count) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look for bytes that came during the final sleep; with a zero timeout it is the only
  // one.
  return Received().size() >= count;
}

bool ScriptedPeer::InputPending() const {
  pollfd pfd{master_, POLLIN, 0};
  return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0;
}

void ScriptedPeer::Run() {
  using Clock = std::chrono::steady_clock;
  auto nextBeacon = Clock::now();
  while (!stop_.load()) {
    const bool beaconing = options_.beaconing && !inScript_ && !scriptSpent_;
    int wait = kIdlePollMs;
    if (beaconing) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextBeacon - Clock::now()).count();
      // Clamped to 0..10 ms. An overdue beacon gives a negative value, say -3, which poll would
      // take as no time limit; the upper bound keeps stop_ checked often.
      wait = static_cast<int>(std::max<long long>(0, std::min<long long>(left, kIdlePollMs)));
    }
    pollfd pfd{master_, POLLIN, 0};
    const int ready = poll(&pfd, 1, wait);
    if (ready > 0 && (pfd.revents & POLLIN) != 0) {
      if (options_.readDelayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.readDelayMs));
      }
      std::uint8_t buffer[256];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) {
        Take(buffer, static_cast<std::size_t>(n));
      }
      continue;
    }
    if (ready > 0) {
      // Hang-up of the last slave: nothing to read, wait a little rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
      continue;
    }
    // The device stops its beacon as soon as anything arrives.
    if (beaconing && Clock::now() >= nextBeacon && !InputPending()) {
      Send(options_.beacon);
      nextBeacon = Clock::now() + std::chrono::milliseconds(options_.beaconIntervalMs);
    }
  }
}

void ScriptedPeer::Take(const std::uint8_t* bytes, std::size_t count) {
  // Bytes are taken singly because one read can hold the end of a beacon answer and the first
  // script bytes, which are counted differently.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[i];
    {
      std::lock_guard lock(mutex_);
      received_.push_back(byte);
    }
    if (!inScript_) {
      // The answer bytes must follow each other directly: FE FE 41 FE counts 1, 2, 0, 1 and is no
      // answer.
      answerRun_ = byte == kBeaconAnswer ? answerRun_ + 1 : 0;
      if (answerRun_ == kBeaconAnswerCount) {
        answerRun_ = 0;
        {
          std::lock_guard lock(mutex_);
          ++beaconAnswers_;
        }
        inScript_ = step_ < options_.script.size();
        stepReceived_ = 0;
        SendDueReplies();
      }
      continue;
    }
    ++stepReceived_;
    SendDueReplies();
  }
}

void ScriptedPeer::SendDueReplies() {
  // One byte can release several steps, since a step with receive 0 is due at once. With steps (3,
  // A) and (0, B), the third byte sends A and then B.
  while (inScript_ && step_ < options_.script.size() &&
         stepReceived_ >= options_.script[step_].receive) {
    Send(options_.script[step_].reply);
    ++step_;
    stepReceived_ = 0;
  }
  if (step_ >= options_.script.size()) {
    inScript_ = false;  // the conversation is over: back to the beacon, unless told otherwise
    scriptSpent_ = !options_.script.empty() && !options_.beaconAfterScript;
  }
}

void ScriptedPeer::Send(const Bytes& bytes) {
  std::size_t sent = 0;
  // A write may take only part of the bytes, so sent keeps the place; a stop request leaves the
  // rest unsent.
  while (sent < bytes.size() && !stop_.load()) {
    const ssize_t n = ::write(master_, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      pollfd pfd{master_, POLLOUT, 0};
      poll(&pfd, 1, kIdlePollMs);
    }
  }
}

}  // namespace orvan::test
