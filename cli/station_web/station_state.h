// What the station's page, its JSON and its metrics show: a tile per port (its state, the
// device's versions, the run's phase and percentage, how its last run ended), the counts of
// the runs, the last runs as the log records them, and the figures Prometheus reads. The
// command line's observers feed it (station_feed.h in cli/); the HTTP server reads it.
//
// Every change gets the next version number, so a reader asks for what changed since the
// version it has (ChangesSince): a page that fell behind gets one message with all it missed,
// never a queue of them.
//
// Threading: every worker thread writes, the server's thread reads; one mutex, held for a few
// assignments by a writer and for copying what changed by a reader (the JSON is made after).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvan::web {

// The image every device gets, as the page's head shows it.
struct ImageSummary {
  std::string name;    // the path given
  std::string sha256;  // lower-case hex
  // "1.05" ("" for a part the image does not have); the sound data's as its number.
  std::string main, sub, gps, sound;
};

// The update duration histogram's bucket bounds, in seconds.
inline constexpr double kDurationBounds[] = {5, 10, 15, 20, 30, 45, 60, 90, 120, 300, 600};

enum class PortState { Waiting, Updating, Completed, Failed, InUse, Gone };
const char* PortStateName(PortState state);  // "waiting", ..., "in_use", "gone"

// How a run ended, as the tile and the counts take it.
struct RunEnd {
  std::string result;   // "completed", "failed", "port_in_use", "interrupted", ...
  std::string message;  // the result's words ("Update completed!"); "" when none
  std::string failure;  // "failed during Sub at block 0: the device refused (NAK)"; "" when none
  std::string failureJson = "null";  // {"phase":..., "step":..., "block":..., "device":...}
  std::string after;                 // the versions after: "1.05/1.05/1.05"; "" when not read
  std::optional<double> seconds;     // the run's time, when a run began
  std::string record;                // the run's record as the log holds it (one JSON text)
};

class StationState {
 public:
  using Clock = std::chrono::steady_clock;
  // station: update-all --watch (ports come and go); false: one pass over the ports.
  StationState(ImageSummary image, bool station);

  // A port is watched (named, or seen now): its tile waits for a device. `description` says
  // what the system says of it (a USB adapter's maker, product and serial number).
  void PortWatched(const std::string& port, const std::string& description);
  // Another program holds the port (`holder` says which), or (empty) it is free again.
  void PortHeld(const std::string& port, const std::string& holder);
  void RunStarted(const std::string& port, const std::string& model, const std::string& before);
  void PhaseStarted(const std::string& port, const std::string& phase);
  // The run's percentage, once per change (the feed tells only changes: a run has a hundred
  // at most, against a progress event per block).
  void Progress(const std::string& port, int percent);
  void BytesSent(std::uint64_t count) { bytesSent_.fetch_add(count, std::memory_order_relaxed); }
  void RunEnded(const std::string& port, const RunEnd& end);
  void PortGone(const std::string& port);

  std::uint64_t Version() const;
  // {"station": {...}, "ports": [tiles changed since `version`], "runs": [runs since it]};
  // from version 0, the whole state. `now` gets the version the text holds.
  std::string ChangesSince(std::uint64_t version, std::uint64_t* now = nullptr);
  std::string StateJson() { return ChangesSince(0); }
  // The Prometheus text format.
  std::string MetricsText();

  static constexpr std::size_t kRunsKept = 50;

 private:
  struct Tile {
    std::string port, description;
    PortState state = PortState::Waiting;
    std::string holder;
    std::string model, before, after;
    std::string phase;
    int percent = 0;
    double runStart = 0;  // seconds since the station's start
    std::optional<double> seconds;
    std::string result, message, failure, failureJson = "null";
    std::uint64_t version = 0;
  };
  struct Summary {  // the station's counts, as a message shows them
    unsigned completed = 0, failed = 0, updating = 0;
    double elapsed = 0;
    std::uint64_t bytesSent = 0;
  };
  struct Run {
    std::uint64_t version;
    std::string record;
  };

  Tile& TileOf(const std::string& port);  // with mutex_ held
  void Touch(Tile& tile) { tile.version = ++version_; }
  static std::string TileJson(const Tile& tile);
  std::string StationJson(const Summary& summary) const;
  double Elapsed() const;

  const ImageSummary image_;
  const bool station_;
  const Clock::time_point start_ = Clock::now();
  const std::int64_t startUnixSeconds_;
  std::atomic<std::uint64_t> bytesSent_{0};

  mutable std::mutex mutex_;
  std::uint64_t version_ = 0;
  std::map<std::string, Tile> tiles_;
  std::vector<std::string> order_;  // the ports in the order they came
  std::deque<Run> runs_;            // the last kRunsKept
  unsigned completed_ = 0, failed_ = 0;
  std::map<std::string, std::uint64_t> runsByResult_;
  std::vector<std::uint64_t> durationBuckets_;  // runs at most kDurationBounds[i] seconds
  double durationSum_ = 0;
  std::uint64_t durationCount_ = 0;
};

}  // namespace orvan::web
