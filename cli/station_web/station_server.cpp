/*
 * Serves the station's page, state and metrics over HTTP from one thread running a single
 * io_context, so connections and the session list need no lock. Impl::Accept makes a Session per
 * connection, which goes from ReadRequest to OnRequest to Send and back until it closes or becomes
 * an event stream. From then on Impl::Tick drives it, letting each live stream write what changed.
 * A session is kept alive by the handlers of its pending operations; the server's list holds weak
 * pointers. Start queues the first accept and tick before launching the thread, and the destructor
 * posts Shut to that thread and joins it.
 */
#include "station_server.h"

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it under C++20

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "station_page.h"

namespace orvan::web {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// The clock starts when ReadRequest is called, so a keep-alive connection that stays idle this
// long is closed too. SendResponse gives a whole response the same time to go out.
constexpr auto kRequestLimit = std::chrono::seconds(10);  // a request comes whole in this time
constexpr auto kWriteLimit = std::chrono::seconds(5);     // a client takes each message so fast
constexpr auto kTick = std::chrono::milliseconds(500);    // how often streams get the changes
constexpr auto kKeepAlive = std::chrono::seconds(15);     // a comment on a quiet stream
// A header or body over its limit ends the read with an error, and OnRequest then closes the
// connection without an answer.
constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kBodyLimit = 8 * 1024;
constexpr int kStreamSendBuffer = 16 * 1024;

// On Windows SO_REUSEADDR would let another program take the port from under the server.
#ifdef _WIN32
constexpr bool kReuseAddress = false;
#else
constexpr bool kReuseAddress = true;
#endif

// Cuts the query off: for "/metrics?x=1" the '?' is at 8, which leaves "/metrics". Without a '?',
// find gives npos and substr keeps the whole target. The result is a view into the caller's text.
std::string_view PathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

}  // namespace

class Session;

// Everything the server's thread works on. It sits on the heap behind a unique_ptr, so its address
// stays the same when that pointer is moved, and the sessions and the thread can hold references
// to it.
struct StationServer::Impl {
  Impl(StationState& station, ServerOptions serverOptions)
      : state(station), options(std::move(serverOptions)) {}

  void Accept();
  void Tick();
  void Shut();
  std::size_t LiveSessions();

  // Declared first so that it is destroyed last: the acceptor and the ticker refer to it. Sessions
  // still held by handlers that did not run are released when it goes.
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::steady_timer ticker{io};
  // Borrowed: the state must outlive the server, whose thread reads it until the destructor has
  // joined.
  StationState& state;
  ServerOptions options;
  std::vector<std::weak_ptr<Session>> sessions;  // every open connection (at most maxClients)
  std::thread thread;
};

namespace {

using Impl = StationServer::Impl;

}  // namespace

// One connection: requests one after another (keep-alive), until one of them is /events, which
// keeps the connection for the stream.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Impl& server) : stream_(std::move(socket)), server_(server) {}

  void Start() { ReadRequest(); }
  void Refuse();  // too many clients: 503, then closed
  // Can run twice for one stream: closing makes the pending read and write end with errors, and
  // their handlers call it again. Errors are ignored for that reason.
  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }
  // A stuck client: the connection is reset, so that neither side keeps what the kernel holds
  // for it.
  void Abort() {
    beast::error_code ignored;
    stream_.socket().set_option(net::socket_base::linger(true, 0), ignored);
    stream_.close();
  }
  // The stream's turn: what changed since its last message, once that one has gone out.
  void Tick();

 private:
  using Response = http::response<http::string_body>;

  void ReadRequest();
  void OnRequest(beast::error_code error);
  void Send(http::status status, std::string contentType, std::string body,
            const http::request<http::string_body>& request);
  void SendResponse(std::shared_ptr<Response> response);
  void StartEvents(const http::request<http::string_body>& request);
  void WatchForClose();
  void WriteEvent(std::string text);

  beast::tcp_stream stream_;
  Impl& server_;
  // Belongs to the session, not to one request: a read may take in bytes of the next request, and
  // they must still be here for the next ReadRequest.
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // The stream.
  bool events_ = false;
  // True from WriteEvent until its handler runs. Tick starts no message meanwhile, as two writes
  // at once would mix their bytes and overwrite outgoing_.
  bool writing_ = false;
  std::uint64_t sentVersion_ = 0;
  // The message being written. The write refers to these bytes without copying them, so they must
  // not change until it ends.
  std::string outgoing_;
  Clock::time_point lastWrite_;
  char discard_[512];
};

// Makes a fresh parser each time, since one parser reads one message. The handler's
// shared_from_this keeps the session alive while the read is pending; once no operation holds it,
// the session is destroyed.
void Session::ReadRequest() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
  stream_.expires_after(kRequestLimit);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code error, std::size_t) {
                     self->OnRequest(error);
                   });
}

// Answers without reading the request, hence the fixed version 11 (HTTP/1.1). The session is not
// in the server's list; only the pending write keeps it alive. With keep_alive(false), need_eof()
// is true and SendResponse closes the connection afterwards.
void Session::Refuse() {
  auto response = std::make_shared<Response>(http::status::service_unavailable, 11);
  response->set(http::field::content_type, "text/plain; charset=utf-8");
  response->set(http::field::retry_after, "5");
  response->body() = "Too many clients of this station at once; try again in a moment.\n";
  response->keep_alive(false);
  response->prepare_payload();
  SendResponse(std::move(response));
}

// Checks in order: read error, token, method, path. The token comes first, so a client without it
// gets 401 even for a path that does not exist and learns nothing of the paths.
void Session::OnRequest(beast::error_code error) {
  if (error) {
    Close();  // the client left, sent too much, or too slowly
    return;
  }
  const http::request<http::string_body> request = parser_->release();
  // A view into `request`, good until this function returns. That is enough, because Send and
  // StartEvents take what they need from the request before their writes go on without it.
  const std::string_view target(request.target().data(), request.target().size());
  if (server_.options.token) {
    const auto authorization = request[http::field::authorization];
    // Gets the whole target, query included, because the token may come as ?token= instead of in
    // the header.
    if (!server_.options.token->Admits({authorization.data(), authorization.size()}, target)) {
      Send(http::status::unauthorized, "text/plain; charset=utf-8",
           "This station's page needs its token: \"Authorization: Bearer TOKEN\", or "
           "?token=TOKEN in the address.\n",
           request);
      return;
    }
  }
  const bool head = request.method() == http::verb::head;
  if (request.method() != http::verb::get && !head) {
    Send(http::status::method_not_allowed, "text/plain; charset=utf-8",
         "This station's page is read-only: GET and HEAD only.\n", request);
    return;
  }
  const std::string_view path = PathOf(target);
  if (path == "/" || path == "/index.html") {
    Send(http::status::ok, "text/html; charset=utf-8", std::string(StationPageHtml()), request);
  } else if (path == "/api/state") {
    Send(http::status::ok, "application/json", server_.state.StateJson(), request);
  } else if (path == "/metrics") {
    Send(http::status::ok, "text/plain; version=0.0.4; charset=utf-8", server_.state.MetricsText(),
         request);
  } else if (path == "/events") {
    StartEvents(request);
  } else {
    Send(http::status::not_found, "text/plain; charset=utf-8", "Not found.\n", request);
  }
}

// Builds the response with the headers shared by the plain answers, adds those that a 405, a 401
// or an HTML page needs, and hands it to SendResponse. Whether the connection stays open follows
// the request's own keep-alive.
void Session::Send(http::status status, std::string contentType, std::string body,
                   const http::request<http::string_body>& request) {
  auto response = std::make_shared<Response>(status, request.version());
  response->set(http::field::content_type, contentType);
  response->set(http::field::cache_control, "no-store");
  response->set("X-Content-Type-Options", "nosniff");
  response->set("Referrer-Policy", "no-referrer");  // a token in the address stays here
  if (status == http::status::method_not_allowed) {
    response->set(http::field::allow, "GET, HEAD");
  }
  if (status == http::status::unauthorized) {
    response->set(http::field::www_authenticate, "Bearer realm=\"orvan-fwupdate station\"");
  }
  if (contentType.rfind("text/html", 0) == 0) {
    // Nothing from elsewhere, no frames: the page is its own inline script and style.
    response->set("Content-Security-Policy",
                  "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                  "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
                  "frame-ancestors 'none'");
  }
  response->keep_alive(request.keep_alive());
  if (request.method() == http::verb::head) {
    // HEAD gets the length that GET would give, but no body. prepare_payload() would set the
    // length from the empty body instead.
    response->content_length(body.size());
  } else {
    response->body() = std::move(body);
    response->prepare_payload();
  }
  SendResponse(std::move(response));
}

// The write keeps only a reference to the response, so the handler holds the shared pointer until
// it is done. need_eof() is true when the response ends with the connection; otherwise the next
// request is read.
void Session::SendResponse(std::shared_ptr<Response> response) {
  stream_.expires_after(kRequestLimit);
  http::async_write(stream_, *response,
                    [self = shared_from_this(), response](beast::error_code error, std::size_t) {
                      if (error || response->need_eof()) {
                        self->Close();
                      } else {
                        self->ReadRequest();
                      }
                    });
}

// Turns the connection into a stream: the header goes out alone, then the whole state as the first
// message. The serializer refers to the response, so the handler owns both. A HEAD request ends
// after the header.
void Session::StartEvents(const http::request<http::string_body>& request) {
  auto response =
      std::make_shared<http::response<http::empty_body>>(http::status::ok, request.version());
  response->set(http::field::content_type, "text/event-stream");
  response->set(http::field::cache_control, "no-store");
  response->set("X-Content-Type-Options", "nosniff");
  response->keep_alive(false);  // the stream lasts until the connection ends
  // What the kernel holds for a stream is a few messages: a client that stops reading soon
  // holds a write up, and is dropped for it (Tick), instead of taking the system's memory.
  beast::error_code ignored;
  stream_.socket().set_option(net::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
  auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*response);
  const bool head = request.method() == http::verb::head;
  stream_.expires_after(kWriteLimit);
  http::async_write_header(stream_, *serializer,
                           [self = shared_from_this(), response, serializer, head](
                               beast::error_code error, std::size_t) {
                             if (error || head) {
                               self->Close();
                               return;
                             }
                             // Set only once the header is out, so that Tick cannot write a
                             // message before it. The first WriteEvent follows in this same
                             // handler, and no tick can come between them on the one thread.
                             self->events_ = true;
                             self->WatchForClose();
                             std::uint64_t version = 0;
                             // "retry: 3000" tells the browser to wait 3000 ms before it
                             // reconnects. A new stream starts from version 0, so a page that
                             // reconnects gets the whole state again. The blank line ends the
                             // event.
                             std::string text = "retry: 3000\nevent: state\ndata: " +
                                                self->server_.state.ChangesSince(0, &version) +
                                                "\n\n";
                             // The version that the text was copied at, not a later Version()
                             // call: if the copy was made at 7 and change 8 came just after, 7 is
                             // kept and the next tick sends 8.
                             self->sentVersion_ = version;
                             self->WriteEvent(std::move(text));
                           });
}

void Session::WatchForClose() {
  // A stream's client sends nothing more: a read ends when it closes. Straight on the socket,
  // so that no time limit of the stream's writes applies to it.
  stream_.socket().async_read_some(
      net::buffer(discard_), [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error) {
          self->Close();
        } else {
          self->WatchForClose();
        }
      });
}

// Must not be called while writing_ is true. lastWrite_ is the time this write starts, and Tick
// measures both the stuck client and the keep-alive from it.
void Session::WriteEvent(std::string text) {
  writing_ = true;
  lastWrite_ = Clock::now();
  outgoing_ = std::move(text);
  stream_.expires_never();  // Tick() drops a client that takes too long
  net::async_write(stream_, net::buffer(outgoing_),
                   [self = shared_from_this()](beast::error_code error, std::size_t) {
                     self->writing_ = false;
                     if (error) {
                       self->Close();
                     }
                   });
}

void Session::Tick() {
  if (!events_ || !stream_.socket().is_open()) {
    return;
  }
  if (writing_) {
    // The last message is still going out: the next one takes its changes too. A client that
    // has not taken it in kWriteLimit is stuck: dropped.
    if (Clock::now() - lastWrite_ >= kWriteLimit) {
      Abort();
    }
    return;
  }
  // Only a new version causes a message. The bytes sent and the elapsed time raise none, so they
  // reach the page along with the next change.
  if (server_.state.Version() > sentVersion_) {
    std::uint64_t version = 0;
    std::string text =
        "event: update\ndata: " + server_.state.ChangesSince(sentVersion_, &version) + "\n\n";
    sentVersion_ = version;
    WriteEvent(std::move(text));
  } else if (Clock::now() - lastWrite_ >= kKeepAlive) {
    WriteEvent(": still here\n\n");
  }
}

// Drops the entries whose session is gone before counting, so closed connections take no place
// under maxClients.
std::size_t Impl::LiveSessions() {
  std::erase_if(sessions, [](const std::weak_ptr<Session>& session) { return session.expired(); });
  return sessions.size();
}

// Takes one connection, then queues itself for the next. Once the acceptor is closed the chain
// ends here.
void Impl::Accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (!acceptor.is_open()) {
      return;
    }
    if (!error) {
      auto session = std::make_shared<Session>(std::move(socket), *this);
      // The new session is not in the list yet: with maxClients at 16, the sixteenth connection
      // finds 15 and starts, the seventeenth finds 16 and is refused.
      if (LiveSessions() >= options.maxClients) {
        session->Refuse();
      } else {
        sessions.push_back(session);
        session->Start();
      }
    }
    Accept();
  });
}

// Arms the timer, serves every stream when it fires, then arms it again. A cancelled wait comes
// back with an error and ends the chain.
void Impl::Tick() {
  ticker.expires_after(kTick);
  ticker.async_wait([this](beast::error_code error) {
    if (error) {
      return;
    }
    LiveSessions();
    // The list cannot change during this loop: the sessions' handlers run later from the
    // io_context, not inside their Tick.
    for (const auto& weak : sessions) {
      if (const auto session = weak.lock()) {
        session->Tick();
      }
    }
    Tick();
  });
}

// Runs on the server's thread, as it touches the sockets. stop() comes last and makes run()
// return; handlers still waiting are not called.
void Impl::Shut() {
  beast::error_code ignored;
  acceptor.close(ignored);
  ticker.cancel();
  for (const auto& weak : sessions) {
    if (const auto session = weak.lock()) {
      session->Close();
    }
  }
  io.stop();
}

// Opens, binds and listens on the caller's thread, so a failure is reported before any thread
// exists. `fail` reads `code` by reference and so words the latest error.
std::unique_ptr<StationServer> StationServer::Start(StationState& state, ServerOptions options,
                                                    std::string* error) {
  auto impl = std::make_unique<Impl>(state, std::move(options));
  beast::error_code code;
  const auto address = net::ip::make_address(impl->options.address.host, code);
  const tcp::endpoint endpoint(address, impl->options.address.port);
  const auto fail = [&](const char* what) -> std::unique_ptr<StationServer> {
    *error = "cannot serve the station's page on " + impl->options.address.Text() + ": " + what +
             ": " + code.message();
    return nullptr;
  };
  if (code) {
    return fail("no address");
  }
  impl->acceptor.open(endpoint.protocol(), code);
  if (code) {
    return fail("no socket");
  }
  if (kReuseAddress) {
    impl->acceptor.set_option(net::socket_base::reuse_address(true), code);
  }
  impl->acceptor.bind(endpoint, code);
  if (code) {
    return fail("cannot listen there");
  }
  impl->acceptor.listen(net::socket_base::max_listen_connections, code);
  if (code) {
    return fail("cannot listen there");
  }
  HttpAddress bound = impl->options.address;
  // For port 0 the system picks the port at bind, so the real one is read back from the socket.
  bound.port = impl->acceptor.local_endpoint(code).port();
  // Both must be queued before the thread starts: run() returns at once when it has no work.
  impl->Accept();
  impl->Tick();
  Impl& running = *impl;
  impl->thread = std::thread([&running] { running.io.run(); });
  return std::unique_ptr<StationServer>(new StationServer(std::move(impl), std::move(bound)));
}

StationServer::StationServer(std::unique_ptr<Impl> impl, HttpAddress address)
    : impl_(std::move(impl)), address_(std::move(address)) {}

StationServer::~StationServer() {
  // The sockets belong to the server's thread, so the closing is posted there. The join must come
  // before impl_ is destroyed, since that thread uses it until run() returns.
  net::post(impl_->io, [impl = impl_.get()] { impl->Shut(); });
  impl_->thread.join();
}

}  // namespace orvan::web
