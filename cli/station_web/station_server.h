// The station's HTTP server (`update-all --http`): the page (/), its live stream of changes
// (/events, Server-Sent Events), the state as JSON (/api/state) and the Prometheus metrics
// (/metrics), on a thread of its own (Boost.Beast over Boost.Asio).
//
// Safe by default: read-only (GET and HEAD; any other method gets 405); with a token, every
// request without it gets 401; at most `maxClients` connections at once (one more gets 503);
// a request must come whole within 10 s. A page's stream never holds a worker up: the workers
// only write the shared state, and each stream sends what changed since its last message once
// the last one has gone out, so a slow page gets fewer, larger messages, and a page that takes
// nothing for 5 s is dropped.
//
// Threading: Start and the destructor on one thread; everything else on the server's thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "access_token.h"
#include "http_address.h"
#include "station_state.h"

namespace orvan::web {

struct ServerOptions {
  HttpAddress address;
  std::optional<AccessToken> token;  // nothing: every request is served
  std::size_t maxClients = 16;
};

class StationServer {
 public:
  // Listens at options.address; nothing when it cannot (`error` says why).
  static std::unique_ptr<StationServer> Start(StationState& state, ServerOptions options,
                                              std::string* error);
  ~StationServer();  // closes every connection and ends the thread
  StationServer(const StationServer&) = delete;
  StationServer& operator=(const StationServer&) = delete;

  // Where it listens (with the port the system chose for port 0).
  const HttpAddress& Address() const { return address_; }

  struct Impl;

 private:
  explicit StationServer(std::unique_ptr<Impl> impl, HttpAddress address);
  std::unique_ptr<Impl> impl_;
  HttpAddress address_;
};

}  // namespace orvan::web
