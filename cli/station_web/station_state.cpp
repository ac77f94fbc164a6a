/*
 * Keeps one tile per port, the run counts and the latest run records, and turns them into JSON for
 * a reader. Each port event takes the mutex, finds its tile through TileOf, changes it and calls
 * Touch, which stamps the tile with the next version. ChangesSince compares those stamps with the
 * reader's version, copies what is newer under the lock and builds the text after releasing it.
 * Tiles are not removed, so a port that went away still shows its last run.
 */
#include "station_state.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "station_json.h"

namespace orvan::web {

namespace {

using Json = nlohmann::ordered_json;

std::int64_t UnixSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An empty string stands for "not known" in the tiles and becomes null in the JSON.
Json TextOrNull(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

// Rounds to a tenth: 12.34 becomes 123.4, then 123, then 12.3. No value gives null.
Json Seconds(std::optional<double> seconds) {
  return seconds ? Json(std::round(*seconds * 10) / 10) : Json(nullptr);
}

}  // namespace

const char* PortStateName(PortState state) {
  switch (state) {
    case PortState::Waiting:
      return "waiting";
    case PortState::Updating:
      return "updating";
    case PortState::Completed:
      return "completed";
    case PortState::Failed:
      return "failed";
    case PortState::InUse:
      return "in_use";
    case PortState::Gone:
      return "gone";
  }
  return "";
}

StationState::StationState(ImageSummary image, bool station)
    : image_(std::move(image)),
      station_(station),
      startUnixSeconds_(UnixSecondsNow()),
      durationBuckets_(std::size(kDurationBounds), 0) {}

double StationState::Elapsed() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

// Makes the tile on a port's first event, whichever event that is, and notes the port in order_
// just that once. The reference stays good when other ports are added, because std::map does not
// move its elements.
StationState::Tile& StationState::TileOf(const std::string& port) {
  const auto [tile, added] = tiles_.try_emplace(port);
  if (added) {
    tile->second.port = port;
    order_.push_back(port);
  }
  return tile->second;
}

// Resets the state, holder and progress but leaves the last run's model, versions and result, so
// the tile goes on showing them until RunStarted clears them.
void StationState::PortWatched(const std::string& port, const std::string& description) {
  std::lock_guard lock(mutex_);
  Tile& tile = TileOf(port);
  tile.description = description;
  tile.state = PortState::Waiting;
  tile.holder.clear();
  tile.phase.clear();
  tile.percent = 0;
  Touch(tile);
}

void StationState::PortHeld(const std::string& port, const std::string& holder) {
  std::lock_guard lock(mutex_);
  Tile& tile = TileOf(port);
  tile.holder = holder;
  tile.state = holder.empty() ? PortState::Waiting : PortState::InUse;
  Touch(tile);
}

// Clears all that the previous run left, so that its result or failure is not shown beside the new
// run. failureJson goes back to "null", not "", because TileJson inserts it as it stands.
void StationState::RunStarted(const std::string& port, const std::string& model,
                              const std::string& before) {
  std::lock_guard lock(mutex_);
  Tile& tile = TileOf(port);
  tile.state = PortState::Updating;
  tile.holder.clear();
  tile.model = model;
  tile.before = before;
  tile.after.clear();
  tile.phase.clear();
  tile.percent = 0;
  tile.runStart = Elapsed();
  tile.seconds.reset();
  tile.result.clear();
  tile.message.clear();
  tile.failure.clear();
  tile.failureJson = "null";
  Touch(tile);
}

void StationState::PhaseStarted(const std::string& port, const std::string& phase) {
  std::lock_guard lock(mutex_);
  Tile& tile = TileOf(port);
  tile.phase = phase;
  Touch(tile);
}

// Each call raises the version and so causes a stream message; callers should report changes of
// the percentage, not every block.
void StationState::Progress(const std::string& port, int percent) {
  std::lock_guard lock(mutex_);
  Tile& tile = TileOf(port);
  tile.percent = percent;
  Touch(tile);
}

// Results other than "completed" and "port_in_use", such as "interrupted", show as Failed. The
// counts know two kinds only: whatever is not "completed" goes to failed_, and runsByResult_ keeps
// the exact result.
void StationState::RunEnded(const std::string& port, const RunEnd& end) {
  std::lock_guard lock(mutex_);
  Tile& tile = TileOf(port);
  tile.state = end.result == "completed"     ? PortState::Completed
               : end.result == "port_in_use" ? PortState::InUse
                                             : PortState::Failed;
  tile.result = end.result;
  tile.message = end.message;
  tile.failure = end.failure;
  tile.failureJson = end.failureJson;
  tile.after = end.after;
  tile.seconds = end.seconds;
  if (tile.state == PortState::InUse && tile.holder.empty()) {
    tile.holder = end.message;
  }
  Touch(tile);
  ++(end.result == "completed" ? completed_ : failed_);
  ++runsByResult_[end.result];
  if (end.seconds) {
    // The buckets are cumulative: a run of 12 s adds one to each bound from 15 to 600. A run of
    // 700 s adds to none of them but still counts in the sum and the count below.
    for (std::size_t i = 0; i < durationBuckets_.size(); ++i) {
      if (*end.seconds <= kDurationBounds[i]) {
        ++durationBuckets_[i];
      }
    }
    durationSum_ += *end.seconds;
    ++durationCount_;
  }
  if (!end.record.empty()) {
    // Uses the version that Touch has just given the tile, so a reader gets the record and the
    // tile's new state in the same message. Touch must therefore come first.
    runs_.push_back({version_, end.record});
    if (runs_.size() > kRunsKept) {
      runs_.pop_front();
    }
  }
}

void StationState::PortGone(const std::string& port) {
  std::lock_guard lock(mutex_);
  Tile& tile = TileOf(port);
  tile.state = PortState::Gone;
  tile.holder.clear();
  Touch(tile);
}

// Takes the lock because version_ is a plain integer that the worker threads change.
std::uint64_t StationState::Version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

// Works on a copy of the tile, so it needs no lock. Phase and percentage are given only while
// updating; afterwards the tile may still hold old ones.
std::string StationState::TileJson(const Tile& tile) {
  Json out;
  out["port"] = tile.port;
  out["description"] = TextOrNull(tile.description);
  out["state"] = PortStateName(tile.state);
  const bool updating = tile.state == PortState::Updating;
  out["phase"] = updating ? TextOrNull(tile.phase) : Json(nullptr);
  out["percent"] = updating ? Json(tile.percent) : Json(nullptr);
  out["in_use_by"] = TextOrNull(tile.holder);
  out["model"] = TextOrNull(tile.model);
  out["before"] = TextOrNull(tile.before);
  out["after"] = TextOrNull(tile.after);
  out["run_started"] =
      tile.model.empty() ? Json(nullptr) : Json(std::round(tile.runStart * 10) / 10);
  out["seconds"] = Seconds(tile.seconds);
  out["result"] = TextOrNull(tile.result);
  out["message"] = TextOrNull(tile.message);
  out["failure"] = TextOrNull(tile.failure);
  std::string json = DumpJson(out);
  // The failure's place is JSON already (the log's own form).
  json.pop_back();
  json += ",\"failure_place\":";
  json += tile.failureJson;
  json += '}';
  return json;
}

std::string StationState::StationJson(const Summary& summary) const {
  const unsigned ended = summary.completed + summary.failed;
  Json out;
  out["mode"] = station_ ? "station" : "update-all";
  out["image"] = {{"name", image_.name},
                  {"sha256", image_.sha256},
                  {"sha256_short", image_.sha256.substr(0, 12)},
                  {"versions",
                   {{"main", TextOrNull(image_.main)},
                    {"sub", TextOrNull(image_.sub)},
                    {"gps", TextOrNull(image_.gps)},
                    {"sound", TextOrNull(image_.sound)}}}};
  out["started"] = startUnixSeconds_;
  out["elapsed_seconds"] = std::round(summary.elapsed * 10) / 10;
  out["completed"] = summary.completed;
  out["failed"] = summary.failed;
  out["updating"] = summary.updating;
  // The share of ended runs that completed, to three places: 2 of 3 gives 666.67, then 667, then
  // 0.667. Before any run has ended it is null, which also avoids dividing by zero.
  out["first_pass_yield"] =
      ended == 0 ? Json(nullptr) : Json(std::round(summary.completed * 1000.0 / ended) / 1000);
  out["bytes_sent"] = summary.bytesSent;
  return DumpJson(out);
}

std::string StationState::ChangesSince(std::uint64_t version, std::uint64_t* now) {
  // Copied under the lock, written out after it: the workers wait for no JSON.
  Summary summary;
  std::vector<Tile> tiles;
  std::vector<std::string> runs;
  std::uint64_t at = 0;
  {
    std::lock_guard lock(mutex_);
    at = version_;
    summary.completed = completed_;
    summary.failed = failed_;
    // Walks every port, in the order they came, because the updating count covers the unchanged
    // tiles too.
    for (const std::string& port : order_) {
      const Tile& tile = tiles_.at(port);
      summary.updating += tile.state == PortState::Updating ? 1 : 0;
      if (tile.version > version) {
        tiles.push_back(tile);
      }
    }
    for (const Run& run : runs_) {
      if (run.version > version) {
        runs.push_back(run.record);
      }
    }
  }
  // Read without the lock: start_ does not change and bytesSent_ is atomic. The byte count may be
  // slightly newer than the version in the text.
  summary.elapsed = Elapsed();
  summary.bytesSent = bytesSent_.load(std::memory_order_relaxed);
  std::string text = "{\"version\":" + std::to_string(at) +
                     ",\"full\":" + (version == 0 ? "true" : "false") +
                     ",\"station\":" + StationJson(summary) + ",\"ports\":[";
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (i > 0) {
      text += ',';
    }
    text += TileJson(tiles[i]);
  }
  text += "],\"runs\":[";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) {
      text += ',';
    }
    text += runs[i];
  }
  text += "]}";
  if (now != nullptr) {
    *now = at;
  }
  return MarkupSafe(std::move(text));
}

}  // namespace orvan::web
