// The Prometheus text format (version 0.0.4) of the station's figures.
#include <cstdio>

#include "station_state.h"

namespace orvan::web {

namespace {

// Every result a run can end with, so that each series exists from the start (a counter that
// appears only at its first increment hides that increment from rate()).
constexpr const char* kResults[] = {"completed",        "failed",         "file_incorrect",
                                    "file_open_failed", "model_mismatch", "not_detected",
                                    "port_in_use",      "interrupted"};
// The states that get a line in the ports gauge. One left out here would still be counted in
// MetricsText but not written, and the lines would no longer add up to the number of tiles.
constexpr PortState kStates[] = {PortState::Waiting, PortState::Updating, PortState::Completed,
                                 PortState::Failed,  PortState::InUse,    PortState::Gone};

// 17 significant digits are enough to read back the same double, at the price of 0.1 showing as
// 0.10000000000000001; whole numbers such as 30 stay short. The longest result has 24 characters,
// so the buffer holds it with its end.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The two header lines of a metric. They have to come before its samples, so MetricsText calls
// this once ahead of each group. `help` goes in unescaped and must therefore hold no line break or
// backslash.
void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

// Builds the whole text anew for each call and holds the lock throughout, so the run counts, tile
// states and durations belong to the same moment.
std::string StationState::MetricsText() {
  std::lock_guard lock(mutex_);
  std::string out;
  Family(out, "orvan_fwupdate_runs_total", "counter", "Device runs that ended, by result.");
  for (const char* result : kResults) {
    // A result that has not occurred yet has no entry and is written as 0. The lookup does not
    // insert one, and an entry whose name is not in kResults is not written.
    const auto count = runsByResult_.find(result);
    out += std::string("orvan_fwupdate_runs_total{result=\"") + result + "\"} " +
           std::to_string(count == runsByResult_.end() ? 0 : count->second) + "\n";
  }
  std::map<PortState, unsigned> ports;
  for (const auto& [port, tile] : tiles_) {
    // The map's [] starts a missing state at 0. The gauges below rely on the same thing: a state
    // that no tile is in reads as 0 rather than being left out.
    ++ports[tile.state];
  }
  Family(out, "orvan_fwupdate_devices_updating", "gauge", "Devices being updated now.");
  out += "orvan_fwupdate_devices_updating " + std::to_string(ports[PortState::Updating]) + "\n";
  Family(out, "orvan_fwupdate_update_duration_seconds", "histogram",
         "Time of each device run, from its start to its end.");
  // The bounds are taken by the same index, so kDurationBounds needs at least as many entries as
  // there are buckets. Counts are written as stored, without adding them up, while the format
  // wants each bucket to include the smaller ones: with bounds 30 and 60, a run of 20 seconds
  // belongs in both.
  for (std::size_t i = 0; i < durationBuckets_.size(); ++i) {
    out += "orvan_fwupdate_update_duration_seconds_bucket{le=\"" + Number(kDurationBounds[i]) +
           "\"} " + std::to_string(durationBuckets_[i]) + "\n";
  }
  // The +Inf bucket takes in every run, so the format requires it to equal the _count line; both
  // are written from the same member.
  out += "orvan_fwupdate_update_duration_seconds_bucket{le=\"+Inf\"} " +
         std::to_string(durationCount_) + "\n";
  out += "orvan_fwupdate_update_duration_seconds_sum " + Number(durationSum_) + "\n";
  out += "orvan_fwupdate_update_duration_seconds_count " + std::to_string(durationCount_) + "\n";
  Family(out, "orvan_fwupdate_sent_bytes_total", "counter", "Bytes written to the devices.");
  // Relaxed order is enough because the number stands alone: nothing else is read on the strength
  // of it.
  out += "orvan_fwupdate_sent_bytes_total " +
         std::to_string(bytesSent_.load(std::memory_order_relaxed)) + "\n";
  Family(out, "orvan_fwupdate_ports", "gauge", "Ports watched, by the state of their tile.");
  for (const PortState state : kStates) {
    out += std::string("orvan_fwupdate_ports{state=\"") + PortStateName(state) + "\"} " +
           std::to_string(ports[state]) + "\n";
  }
  Family(out, "orvan_fwupdate_start_time_seconds", "gauge",
         "When the command started, in seconds since the Unix epoch.");
  out += "orvan_fwupdate_start_time_seconds " + std::to_string(startUnixSeconds_) + "\n";
  return out;
}

}  // namespace orvan::web
