// `update-all --http [ADDR:]PORT`: the station's page, its JSON and its metrics served while
// the command runs (station_web/). StationHttp owns what the page shows and the server, and
// gives each device's run an observer that passes the run's events on to the command's own
// output and into the page's state (StationFeed): the page only ever reads that state, so
// neither the server nor a client ever holds a worker up.
//
// Threading: Start, Watch and Release on the command's thread (the watch's); the feeds on
// their devices' worker threads.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log_record.h"
#include "station_server.h"
#include "station_state.h"
#include "update_outcome.h"
#include "worker/device_update.h"

namespace orvan::cli {

struct HttpOptions {
  std::string address;    // --http; empty: no page
  std::string tokenFile;  // --http-token-file
};

void AddHttpOptions(CLI::App& command, HttpOptions& options);

// The options checked before anything else is done; false (said on standard error) when they
// cannot be used: a usage error. A non-loopback address without a token file is one.
bool CheckHttpOptions(const HttpOptions& options, std::optional<web::ServerOptions>& checked);

class StationHttp {
 public:
  // Serves the page for `image` (ports: the ports named, each a tile from the start). Nothing
  // when it cannot listen (said on standard error); says where it serves.
  static std::unique_ptr<StationHttp> Start(web::ServerOptions server, const CheckedImage& image,
                                            const UpdateOptions& options);
  ~StationHttp();

  // The observer of a run on `port`: `output`'s events, fed into the page too. It lives until
  // Release(port) (a station, once the run has ended) or until the StationHttp goes.
  DeviceObserver& Watch(const std::string& port, DeviceObserver& output);
  void Release(const std::string& port);
  void PortGone(const std::string& port) { state_.PortGone(port); }

  web::StationState& State() { return state_; }

  class Feed;

 private:
  StationHttp(const CheckedImage& image, const UpdateOptions& options);

  const UpdateOptions& options_;
  const LogContext context_;
  web::StationState state_;
  std::vector<std::unique_ptr<Feed>> feeds_;
  std::unique_ptr<web::StationServer> server_;  // last: it goes first, while the state is there
};

}  // namespace orvan::cli
