/*
 * Publishes update runs on a web page while the command's own output goes on as before.
 * CheckHttpOptions turns the command line's options into the server options that Start takes, and
 * Start brings up the server on the shared state_. Watch wraps the command's observer for one port
 * in a Feed, which writes what the page needs into state_ and passes the events on. The same Feed
 * sits in the port's byte trace to count what is sent. Release destroys the port's feeds once
 * their runs are over.
 */
#include "station_http.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "failure_place.h"
#include "json_text.h"
#include "protocol/version_text.h"
#include "serial/port_description.h"
#include "serial/port_holders.h"
#include "update_all_report.h"
#include "worker/host_name.h"

namespace orvan::cli {

namespace {

// Digits that VersionText cannot turn into a version are shown as they are; a version that is
// absent becomes an empty text.
std::string VersionOrEmpty(const std::optional<std::string>& digits) {
  if (!digits) {
    return "";
  }
  return VersionText(*digits).value_or(*digits);
}

// The values are matched to the members of ImageSummary by position, so their order matters. The
// sound version is taken as it stands, without VersionText.
web::ImageSummary SummaryOf(const CheckedImage& image) {
  const ImageCheckResult& check = image.check;
  return {image.path,
          image.sha256,
          VersionOrEmpty(check.fileMainVersion),
          VersionOrEmpty(check.fileSubVersion),
          VersionOrEmpty(check.fileGpsVersion),
          check.fileSoundVersion.value_or("")};
}

// What the tile says of a port: a USB adapter's maker, product, ids and serial number, else
// the system's note or driver.
std::string DescriptionOf(const std::string& port) {
  const PortDescription description = DescribeNamedPort(port);
  if (description.usb) {
    const UsbIdentity& usb = *description.usb;
    std::string text;
    // Empty names are skipped along with their space: no manufacturer, product "Serial Cable" and
    // ids abcd:1234 give "Serial Cable (abcd:1234)". With both names empty the text starts at the
    // bracket.
    for (const std::string* part : {&usb.manufacturer, &usb.product}) {
      if (!part->empty()) {
        text += (text.empty() ? "" : " ") + *part;
      }
    }
    text += (text.empty() ? "" : " ") + ("(" + usb.vendorId + ":" + usb.productId + ")");
    if (!usb.serialNumber.empty()) {
      text += " serial " + usb.serialNumber;
    }
    return text;
  }
  if (!description.friendlyName.empty()) {
    return description.friendlyName;
  }
  // The driver is the last resort and may itself be empty.
  return !description.note.empty() ? description.note : description.driver;
}

std::string PhaseName(RunPhase phase) {
  // Sound is settled first because the switch below dereferences section unchecked: a phase that
  // is not sound must have one.
  if (phase.IsSound()) {
    return "Sound data";
  }
  switch (*phase.section) {
    case Section::Main:
      return "Main";
    case Section::Sub:
      return "Sub";
    case Section::Gps:
      return "GPS";
  }
  return "";
}

}  // namespace

// One run's observer: every event to the command's own output, and into the page's state; the
// bytes written to the device counted on their way to the output's trace.
class StationHttp::Feed : public DeviceObserver, public ByteTrace {
 public:
  Feed(std::string port, DeviceObserver& output, StationHttp& owner)
      : port_(std::move(port)), output_(output), owner_(owner), state_(owner.state_) {
    // For a port given as an option, the StationHttp constructor has passed an empty description;
    // this call passes the one read from the system.
    state_.PortWatched(port_, DescriptionOf(port_));
  }
  const std::string& Port() const { return port_; }

  // DeviceObserver
  void OnDeviceFound(const DeviceInfo& device) override {
    const DeviceVersions before = DeviceVersions::Of(device);
    state_.RunStarted(port_, before.model, before.Text());
    output_.OnDeviceFound(device);
  }
  void OnDeviceEnded(const DeviceRecord& record) override {
    // The page first: it shows the run's end no later than the command's own lines.
    state_.BytesSent(unreportedBytes_.exchange(0, std::memory_order_relaxed));
    // A device that never answered (and whose port no other program held) had no run.
    if (record.Detected() || !record.wait.portsInUse.empty()) {
      state_.RunEnded(port_, EndOf(record));
    }
    output_.OnDeviceEnded(record);
  }
  void OnPortsInUse(const std::vector<std::string>& ports) override {
    const std::string text = ports.empty() ? std::string() : PortsInUseText(ports);
    // The page gets the first line only. Without a newline, find gives npos and substr keeps the
    // whole text; an empty list of ports is passed on as an empty text.
    state_.PortHeld(port_, text.substr(0, text.find('\n')));
    output_.OnPortsInUse(ports);
  }
  // Puts this feed in front of the output's own trace, which is kept in next_ and may be null. It
  // must be called before the port's thread starts to trace, as next_ has no lock.
  ByteTrace* PortTrace() override {
    next_ = output_.PortTrace();
    return this;
  }

  // EngineEvents
  void OnDeviceAbsent() override { output_.OnDeviceAbsent(); }
  void OnDevicePresent() override { output_.OnDevicePresent(); }
  void OnVersionQueryStarting() override { output_.OnVersionQueryStarting(); }
  void OnVersionRead(const VersionReading& reading) override { output_.OnVersionRead(reading); }
  void OnVersionQueryEnded(VersionQueryResult result) override {
    output_.OnVersionQueryEnded(result);
  }
  void OnRunStarting() override { output_.OnRunStarting(); }
  void OnProgressRange(std::int32_t low, std::int32_t high) override {
    low_ = low;
    high_ = high;
    output_.OnProgressRange(low, high);
  }
  // Most blocks move the bar by less than a percent: only a change reaches the shared state,
  // with the bytes sent meanwhile.
  void OnProgress(std::int32_t position) override {
    // The 64-bit arithmetic keeps the differences and the multiplication by 100 from overflowing.
    // With the range 0 to 130, position 14 gives 1400 / 130 = 10 percent. An empty or reversed
    // range gives 0, and a position outside the range is held to 0 or 100.
    const std::int64_t span = std::int64_t{high_} - low_;
    const int percent = span <= 0 ? 0
                                  : static_cast<int>(std::clamp<std::int64_t>(
                                        (std::int64_t{position} - low_) * 100 / span, 0, 100));
    if (percent != percent_) {
      percent_ = percent;
      state_.Progress(port_, percent);
      // exchange takes the count and sets it to 0 in one step, so bytes added meanwhile by the
      // port's thread are neither lost nor counted twice.
      state_.BytesSent(unreportedBytes_.exchange(0, std::memory_order_relaxed));
    }
    output_.OnProgress(position);
  }
  void OnPhaseStarted(RunPhase phase) override {
    percent_ = -1;  // the phase's first position is shown whatever it is
    state_.PhaseStarted(port_, PhaseName(phase));
    output_.OnPhaseStarted(phase);
  }
  void OnPhasesOver() override { output_.OnPhasesOver(); }
  void OnRunResult(RunResult result, std::string_view message,
                   const std::optional<RunFailure>& failure) override {
    output_.OnRunResult(result, message, failure);
  }
  void OnRunFinished() override { output_.OnRunFinished(); }

  // ByteTrace
  void OnBytes(Direction direction, const std::uint8_t* bytes, std::size_t count,
               std::uint32_t tick) override {
    if (direction == Direction::Sent) {
      // Relaxed order is enough: the counter stands alone, and no other data is read on the
      // strength of its value.
      unreportedBytes_.fetch_add(count, std::memory_order_relaxed);
    }
    if (next_ != nullptr) {
      next_->OnBytes(direction, bytes, count, tick);
    }
  }
  void OnOpen(const char* name, std::uint32_t baud, LinkResult result,
              std::uint32_t tick) override {
    if (next_ != nullptr) {
      next_->OnOpen(name, baud, result, tick);
    }
  }
  void OnClose(std::uint32_t tick) override {
    if (next_ != nullptr) {
      next_->OnClose(tick);
    }
  }

 private:
  // Gathers what the page shows of a finished run. The texts and the log record are made from one
  // Outcome, so they agree on the result.
  web::RunEnd EndOf(const DeviceRecord& record) const {
    const Outcome outcome = OutcomeOf(record, owner_.options_);
    web::RunEnd end;
    end.result = outcome.result;
    end.message = outcome.message.value_or("");
    if (outcome.failure) {
      end.failure = FailureLine(*outcome.failure);
      end.failureJson = JsonText(FailureJson(*outcome.failure));
    } else if (outcome.result == "port_in_use" && !outcome.notes.empty()) {
      // A port in use has no failure to describe, so its first note replaces the message.
      end.message = outcome.notes.front();
    }
    if (record.after) {
      end.after = DeviceVersions::Of(*record.after).Text();
    }
    // A record without a run, such as one for a port in use, leaves the seconds at their default.
    if (record.run) {
      end.seconds = record.seconds;
    }
    std::optional<PortDescription> description;
    // Without a port name there is nothing to look up, and the log record is made without a
    // description.
    if (!record.port.empty()) {
      description = DescribeNamedPort(record.port);
    }
    const LogRun run{record, outcome, std::move(description), std::chrono::system_clock::now()};
    end.record = JsonText(LogRecordJson(owner_.context_, run));
    return end;
  }

  const std::string port_;
  DeviceObserver& output_;
  StationHttp& owner_;
  web::StationState& state_;
  ByteTrace* next_ = nullptr;
  std::int32_t low_ = 0, high_ = 100;
  // No percentage is ever -1, so the first position differs from it and reaches the page.
  int percent_ = -1;
  // Counted on the port's thread, handed on to the state now and then.
  std::atomic<std::uint64_t> unreportedBytes_{0};
};

// The parser writes into options when the command line is parsed, so the object must live at least
// until then.
void AddHttpOptions(CLI::App& command, HttpOptions& options) {
  command
      .add_option("--http", options.address,
                  "serve the station's page while the command runs, at [ADDR:]PORT (ADDR:\n"
                  "127.0.0.1 when not given; an IPv4 address, [IPv6] or localhost; PORT 0: any\n"
                  "free port, said on standard error): / the live page (a tile per port), "
                  "/api/state\nthe same as JSON, /events its stream (Server-Sent Events), "
                  "/metrics for\nPrometheus. Read-only. An address other than the loopback "
                  "(127.0.0.0/8, ::1)\nneeds --http-token-file")
      ->type_name("[ADDR:]PORT");
  command
      .add_option("--http-token-file", options.tokenFile,
                  "the page's token, the first line of FILE (at least 16 characters, such as\n"
                  "`openssl rand -hex 32`): every request must carry it, as \"Authorization:\n"
                  "Bearer TOKEN\" or ?token=TOKEN in the address, or gets 401. Required for an\n"
                  "--http address other than the loopback; never printed")
      ->type_name("FILE");
}

// Returns false after printing the reason when the options cannot be used. True has two meanings:
// with checked left as it was, no page was asked for; with checked filled in, the server can be
// started from it.
bool CheckHttpOptions(const HttpOptions& options, std::optional<web::ServerOptions>& checked) {
  if (options.address.empty()) {
    if (!options.tokenFile.empty()) {
      std::fprintf(stderr, "orvan-fwupdate: --http-token-file goes with --http\n");
      return false;
    }
    return true;
  }
  std::string error;
  const std::optional<web::HttpAddress> address = web::ParseHttpAddress(options.address, &error);
  if (!address) {
    std::fprintf(stderr, "orvan-fwupdate: --http %s: %s\n", options.address.c_str(), error.c_str());
    return false;
  }
  web::ServerOptions server;
  server.address = *address;
  // The token file is read for a loopback address as well, so a token that was given applies there
  // too. Without one, an address passes only if it is a loopback address.
  if (!options.tokenFile.empty()) {
    server.token = web::AccessToken::ReadFile(options.tokenFile, &error);
    if (!server.token) {
      std::fprintf(stderr, "orvan-fwupdate: --http-token-file: %s\n", error.c_str());
      return false;
    }
  } else if (!address->Loopback()) {
    std::fprintf(stderr,
                 "orvan-fwupdate: --http %s: other computers can reach this address, so the "
                 "page is served there only with a token: add --http-token-file FILE (or serve "
                 "on 127.0.0.1 and reach it through an SSH tunnel)\n",
                 address->Text().c_str());
    return false;
  }
  // Filled in only after every check has passed, so a failed call leaves no half-made options
  // behind.
  checked = std::move(server);
  return true;
}

StationHttp::StationHttp(const CheckedImage& image, const UpdateOptions& options)
    : options_(options),
      context_{"update-all", HostName(), image, options.overwrite},
      state_(SummaryOf(image), options.watch) {
  for (const std::string& port : options.ports) {
    state_.PortWatched(port, "");  // the bench's tile is there before its device
  }
}

// Defined here because destroying the feeds needs the complete Feed class, which this file
// defines.
StationHttp::~StationHttp() = default;

std::unique_ptr<StationHttp> StationHttp::Start(web::ServerOptions server,
                                                const CheckedImage& image,
                                                const UpdateOptions& options) {
  std::unique_ptr<StationHttp> http(new StationHttp(image, options));
  // Noted now, because server is moved away before the message that depends on it is printed.
  const bool token = server.token.has_value();
  std::string error;
  // The state is built before the server that is handed it. If the start fails, the new
  // StationHttp is destroyed on return and the caller gets nullptr.
  http->server_ = web::StationServer::Start(http->state_, std::move(server), &error);
  if (!http->server_) {
    std::fprintf(stderr, "orvan-fwupdate: %s\n", error.c_str());
    return nullptr;
  }
  // The address comes from the started server, not from the options: a requested port 0 has become
  // a real port number by now.
  std::fprintf(stderr, "orvan-fwupdate: the station's page: http://%s/%s\n",
               http->server_->Address().Text().c_str(),
               token ? " (each request needs the token of --http-token-file)" : "");
  std::fflush(stderr);
  return http;
}

// The returned reference stays valid until Release for the same port: the vector holds pointers,
// so its growth does not move a Feed. The output is kept by reference and must outlive the feed.
// Watch and Release change feeds_ without a lock, so their calls must not overlap.
DeviceObserver& StationHttp::Watch(const std::string& port, DeviceObserver& output) {
  feeds_.push_back(std::make_unique<Feed>(port, output, *this));
  return *feeds_.back();
}

// Destroys every feed made for the port, and does nothing if there is none. The run must be over
// and its port closed first, because both may still call the feed as observer or trace.
void StationHttp::Release(const std::string& port) {
  std::erase_if(feeds_,
                [&port](const std::unique_ptr<Feed>& feed) { return feed->Port() == port; });
}

}  // namespace orvan::cli
