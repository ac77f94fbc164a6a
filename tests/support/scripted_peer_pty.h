// A small stand-in for the device on the master side of a pseudo-terminal, for the serial
// link's own tests: it sends a beacon until it receives the beacon answer (0xFE three times),
// then follows a script (after n received bytes, send these bytes), then beacons again.
// Everything it receives is recorded.
//
// Threading: Start() runs the peer on its own thread; the other members may be called from
// any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace orvan::test {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a text, for scripts and expectations: Text("SYN").
Bytes Text(std::string_view text);
Bytes Concat(std::initializer_list<Bytes> parts);

class ScriptedPeer {
 public:
  struct Step {
    std::size_t receive = 0;  // answer once this many further bytes have arrived
    Bytes reply;              // what to send then (empty: stay silent)
  };
  struct Options {
    Bytes beacon{0xFD};  // sent as one write, again every beaconIntervalMs
    std::uint32_t beaconIntervalMs = 5;
    bool beaconing = true;
    // The peer notices input at once (and stops its beacon), but takes the bytes out of the
    // terminal only this much later, as a slow device would.
    std::uint32_t readDelayMs = 0;
    std::vector<Step> script;       // followed after each beacon answer until it is used up
    bool beaconAfterScript = true;  // false: stay quiet once the script is used up
  };

  ScriptedPeer(int masterFd, Options options);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  void Start();
  // Stops the thread, then collects what is still on its way, and returns all received.
  Bytes Stop();

  Bytes Received() const;
  int BeaconAnswers() const;
  // True once at least count bytes were received (false after timeout).
  bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void Run();
  void Take(const std::uint8_t* bytes, std::size_t count);
  void Send(const Bytes& bytes);
  void SendDueReplies();
  bool InputPending() const;

  int master_;
  Options options_;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;
  Bytes received_;
  int beaconAnswers_ = 0;

  // Peer thread only.
  bool inScript_ = false;
  bool scriptSpent_ = false;
  int answerRun_ = 0;
  std::size_t step_ = 0;
  std::size_t stepReceived_ = 0;
};

}  // namespace orvan::test
