// The built `orvan-fwupdate update-all --http` against simulators: /api/state shows each port's
// tile (one that another program holds as in use, and by whom; one unplugged as gone) and the
// runs exactly as the --log file records them (a port named `<b>x` as its text), /metrics
// passes Prometheus's own checker and counts the runs; the server is read-only; an address
// beyond the loopback is refused without a token file and served with one only to requests
// that carry the token; a client that connects to the stream and never reads holds no run up
// and is dropped, and the tool's memory stays bounded.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "device_simulator.h"
#include "image/image_builder.h"
#include "support/http_client_pty.h"
#include "support/json_lines.h"
#include "support/port_holder_process_pty.h"
#include "support/simulator_devices_pty.h"
#include "support/temp_dir.h"
#include "support/tool_process_pty.h"

namespace orvan {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::HttpGet;
using test::StartDevice;
using test::ToolProcess;

// The device refuses every block of its Sub section.
const sim::Fault kSubBlockRefused{sim::FaultPoint::BlockAck, sim::FaultKind::Nak, "KRU", 1000, 0};
constexpr const char* kPageLine = "orvan-fwupdate: the station's page: http://";

std::vector<std::uint8_t> Image(std::size_t sectionSize = 1500) {
  ImageSpec spec;
  for (auto* section : {&spec.main, &spec.sub, &spec.gps}) {
    SectionSpec s;
    s.data = MakePatternData(sectionSize, 105);
    s.version = 105;
    *section = s;
  }
  spec.sound = MakeSoundData(3072, 105);
  return BuildImage(spec);
}

void PointAt(const std::string& name, const sim::DeviceSimulator& device) {
  fs::remove(name);
  fs::create_symlink(device.PortPath(), name);
}

std::function<bool(const std::string&)> Begins(const std::string& prefix) {
  return [prefix](const std::string& line) { return line.rfind(prefix, 0) == 0; };
}

// The port the tool serves on, from its line on standard error (0: it said none).
int ServedPort(ToolProcess& tool) {
  if (!tool.WaitForLine(1, Begins(kPageLine))) {
    return 0;
  }
  const std::string& err = tool.Err();
  const std::size_t at = err.find(kPageLine) + std::string(kPageLine).size();
  const std::size_t colon = err.find(':', at);
  return std::atoi(err.c_str() + colon + 1);
}

// The value of a sample line of the metrics ("NAME{LABELS} VALUE"); -1 when it is missing.
double Sample(const std::string& metrics, const std::string& series) {
  const std::size_t at = metrics.find("\n" + series + " ");
  return at == std::string::npos ? -1 : std::atof(metrics.c_str() + at + series.size() + 2);
}

TEST(StationHttp, StateAndMetricsShowEveryRunAsTheLogRecordsIt) {
  test::TempDir dir;
  const std::string image = dir.Write("fw.bin", Image());
  const std::string log = dir.File("runs.log");
  const std::string first = dir.File("first");
  const std::string markup = dir.File("<b>x");  // a name that is markup
  const std::string refusing = dir.File("refusing");
  const std::string empty = dir.File("empty");  // no device comes
  const std::string held = dir.File("held");    // another program holds the device's port
  const auto firstDevice = StartDevice(image);
  const auto heldDevice = StartDevice(image);
  PointAt(held, *heldDevice);
  const test::PortHolderProcess hog(heldDevice->PortPath(), "port-hog", true);
  ASSERT_TRUE(hog.Holding());
  const auto markupDevice = StartDevice(image);
  const auto refusingDevice = StartDevice(image, {kSubBlockRefused});
  PointAt(first, *firstDevice);
  PointAt(markup, *markupDevice);
  PointAt(refusing, *refusingDevice);

  ToolProcess tool({"update-all", image, "--watch", "--http", "0", "--log", log, "--port", first,
                    "--port", markup, "--port", refusing, "--port", empty, "--port", held});
  const int port = ServedPort(tool);
  ASSERT_GT(port, 0) << tool.Err();
  ASSERT_TRUE(tool.WaitForLine(1, Begins("station: 2 completed, 1 failed, 0 updating")))
      << tool.Err();
  ASSERT_TRUE(tool.WaitForLine(1, Begins(held + ": waiting: Serial port"))) << tool.Err();

  const test::HttpAnswer state = HttpGet(port, "/api/state");
  ASSERT_EQ(state.status, 200) << state.head;
  EXPECT_NE(state.head.find("Content-Type: application/json"), std::string::npos) << state.head;
  // No markup character stands in the text, not even inside a string.
  EXPECT_EQ(state.body.find('<'), std::string::npos) << state.body;
  const Json json = Json::parse(state.body);
  std::map<std::string, Json> tiles;
  for (const Json& tile : json.at("ports")) {
    tiles[tile.at("port")] = tile;
  }
  ASSERT_EQ(tiles.size(), 5U) << state.body;
  EXPECT_EQ(tiles.at(first).at("state"), "completed");
  EXPECT_EQ(tiles.at(first).at("after"), "1.05/1.05/1.05");
  EXPECT_EQ(tiles.at(markup).at("state"), "completed");
  EXPECT_EQ(tiles.at(refusing).at("state"), "failed");
  EXPECT_EQ(tiles.at(refusing).at("failure_place"),
            (Json{{"phase", "sub"}, {"step", "block"}, {"block", 0}, {"device", "nak"}}));
  EXPECT_NE(tiles.at(refusing).at("failure").get<std::string>().find("Sub"), std::string::npos);
  EXPECT_EQ(tiles.at(empty).at("state"), "waiting");
  EXPECT_EQ(tiles.at(held).at("state"), "in_use");
  EXPECT_NE(tiles.at(held).at("in_use_by").get<std::string>().find("port-hog"), std::string::npos)
      << tiles.at(held);
  const Json& station = json.at("station");
  EXPECT_EQ(station.at("completed"), 2);
  EXPECT_EQ(station.at("failed"), 1);
  EXPECT_EQ(station.at("image").at("sha256_short"),
            station.at("image").at("sha256").get<std::string>().substr(0, 12));

  // The runs are the log's records, member for member (each made at its run's end).
  std::vector<Json> records = test::JsonLines(test::ReadText(log));
  std::vector<Json> runs = json.at("runs");
  ASSERT_EQ(runs.size(), 3U) << state.body;
  ASSERT_EQ(records.size(), 3U);
  const auto byPort = [](std::vector<Json>& list) {
    std::sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
      return a.at("port").get<std::string>() < b.at("port").get<std::string>();
    });
    for (Json& record : list) {
      record.erase("time");  // to the millisecond, taken once for the log and once for the page
    }
  };
  byPort(records);
  byPort(runs);
  EXPECT_EQ(runs, records);

  const test::HttpAnswer metrics = HttpGet(port, "/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_NE(metrics.head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  const std::string metricsFile = dir.File("metrics.txt");
  std::ofstream(metricsFile) << metrics.body;
  const std::string check =
      "promtool check metrics < " + metricsFile + " > " + dir.File("promtool.out") + " 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << test::ReadText(dir.File("promtool.out"));
  EXPECT_EQ(test::ReadText(dir.File("promtool.out")), "");  // not even a lint remark
  EXPECT_EQ(Sample(metrics.body, "orvan_fwupdate_runs_total{result=\"completed\"}"), 2);
  EXPECT_EQ(Sample(metrics.body, "orvan_fwupdate_runs_total{result=\"failed\"}"), 1);
  EXPECT_EQ(Sample(metrics.body, "orvan_fwupdate_devices_updating"), 0);
  EXPECT_EQ(Sample(metrics.body, "orvan_fwupdate_update_duration_seconds_count"), 3);
  EXPECT_EQ(Sample(metrics.body, "orvan_fwupdate_ports{state=\"waiting\"}"), 1);
  EXPECT_EQ(Sample(metrics.body, "orvan_fwupdate_ports{state=\"in_use\"}"), 1);
  // Every byte of both completed runs went out, at least.
  EXPECT_GT(Sample(metrics.body, "orvan_fwupdate_sent_bytes_total"),
            2.0 * static_cast<double>(fs::file_size(image)));

  // Unplugged after its run: gone.
  firstDevice->Stop();
  fs::remove(first);
  ASSERT_TRUE(tool.WaitForLine(1, Begins(first + ": gone"))) << tool.Err();
  const Json after = Json::parse(HttpGet(port, "/api/state").body);
  bool gone = false;
  for (const Json& tile : after.at("ports")) {
    gone = gone || (tile.at("port") == first && tile.at("state") == "gone");
  }
  EXPECT_TRUE(gone) << after;

  // Read-only, and nothing but its four places.
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  for (const Case& c :
       {Case{"POST", "/api/state", 405}, Case{"PUT", "/", 405}, Case{"DELETE", "/metrics", 405},
        Case{"HEAD", "/", 200}, Case{"GET", "/nothing", 404}, Case{"GET", "/", 200}}) {
    const test::HttpAnswer answer = test::HttpRequest(port, c.method, c.target);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << "\n" << answer.head;
    if (c.status == 405) {
      EXPECT_NE(answer.head.find("Allow: GET, HEAD"), std::string::npos) << answer.head;
    }
  }
  tool.Signal(SIGINT);  // the station's normal end: the exit code of its runs
  EXPECT_EQ(tool.Finish(), 1) << tool.Err();
}

TEST(StationHttp, BeyondTheLoopbackOnlyWithTheToken) {
  test::TempDir dir;
  const std::string image = dir.Write("fw.bin", Image());
  const std::string nothing = dir.File("nothing");  // a port no device comes to
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string tokenFile = dir.File("token");
  std::ofstream(tokenFile) << token << "\n";
  const std::string shortFile = dir.File("short");
  std::ofstream(shortFile) << "secret\n";
  const std::vector<std::string> station = {"update-all", image, "--watch", "--port", nothing};
  const auto with = [&station](std::vector<std::string> more) {
    std::vector<std::string> args = station;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };

  // Refused before anything is served: exit 2, and what to do.
  for (const auto& args : {with({"--http", "0.0.0.0:0"}), with({"--http", "[::]:0"}),
                           with({"--http", "0.0.0.0:0", "--http-token-file", shortFile}),
                           with({"--http", "127.0.0.1:99999"}), with({"--http", "example.com:80"}),
                           with({"--http-token-file", tokenFile})}) {
    ToolProcess refused(args);
    EXPECT_EQ(refused.Finish(), 2) << refused.Err();
    EXPECT_EQ(refused.Err().find(kPageLine), std::string::npos) << refused.Err();
  }
  ToolProcess open(with({"--http", "0.0.0.0:0"}));
  open.Finish();
  EXPECT_NE(open.Err().find("--http-token-file FILE"), std::string::npos) << open.Err();

  // All of 127.0.0.0/8 is this computer's: served without a token.
  {
    ToolProcess loopback(with({"--http", "127.0.0.2:0"}));
    ASSERT_TRUE(loopback.WaitForLine(1, Begins(std::string(kPageLine) + "127.0.0.2:")))
        << loopback.Err();
    loopback.Signal(SIGTERM);
    loopback.Finish();
  }

  // Every address of this computer, with the token: reached here through 127.0.0.1.
  ToolProcess tool(with({"--http", "0.0.0.0:0", "--http-token-file", tokenFile}));
  const int port = ServedPort(tool);
  ASSERT_GT(port, 0) << tool.Err();
  struct Case {
    std::string target, headers;
    int status;
  };
  const std::string wrong = token.substr(0, token.size() - 1) + "0";
  for (const Case& c :
       {Case{"/api/state", "", 401}, Case{"/", "", 401}, Case{"/events", "", 401},
        Case{"/api/state", "Authorization: Bearer " + wrong + "\r\n", 401},
        Case{"/api/state?token=" + wrong, "", 401},
        Case{"/api/state?token=" + token.substr(1), "", 401},
        Case{"/metrics", "Authorization: Basic " + token + "\r\n", 401},
        Case{"/api/state", "Authorization: Bearer " + token + "\r\n", 200},
        Case{"/metrics", "Authorization: Bearer " + token + "\r\n", 200},
        Case{"/?token=" + token, "", 200}, Case{"/api/state?x=1&token=" + token, "", 200}}) {
    const test::HttpAnswer answer = HttpGet(port, c.target, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.target << " " << c.headers << "\n" << answer.head;
    EXPECT_EQ(answer.body.find(token), std::string::npos) << answer.body;
  }
  const test::HttpAnswer refused = HttpGet(port, "/api/state");
  EXPECT_NE(refused.head.find("WWW-Authenticate: Bearer"), std::string::npos) << refused.head;

  // One more client than the server takes at once gets 503 and is closed; the others are served.
  std::vector<int> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(test::ConnectLoopback(port));
  }
  ASSERT_TRUE(test::WaitUntilServed(port, 503)) << "no 503 for the 17th client";
  for (const int fd : idle) {
    close(fd);
  }
  EXPECT_TRUE(test::WaitUntilServed(port, 401)) << "no answer once the clients had gone";

  tool.Signal(SIGTERM);
  tool.Finish();
  EXPECT_EQ(tool.Err().find(token), std::string::npos) << tool.Err();
  EXPECT_EQ(tool.Out().find(token), std::string::npos) << tool.Out();
}

// What eight runs and a stream that takes nothing may add to the tool's resident memory: a few
// MiB, and a sanitizer's shadow of each thread in its builds.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr long kGrowthLimitKiB = 128 * 1024;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr long kGrowthLimitKiB = 128 * 1024;
#else
constexpr long kGrowthLimitKiB = 16 * 1024;
#endif
#else
constexpr long kGrowthLimitKiB = 16 * 1024;
#endif

// VmRSS of a process, in KiB (0 when it cannot be read).
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::atol(line.c_str() + 6);
    }
  }
  return 0;
}

TEST(StationHttp, AStreamThatIsNeverReadHoldsNoRunUpAndIsDropped) {
  test::TempDir dir;
  // Paced: each run takes a few seconds, long enough for the stream to fill all that the
  // kernel buffers for it.
  const std::string image = dir.Write("fw.bin", Image(12000));
  const std::string log = dir.File("runs.log");
  sim::SimConfig config;
  config.expectedImagePath = image;
  config.pacing = true;
  std::vector<std::unique_ptr<sim::DeviceSimulator>> devices;
  std::vector<std::string> args = {"update-all", image, "--watch", "--http", "0", "--log", log};
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    names.push_back(dir.File("dev" + std::to_string(i)));
    args.insert(args.end(), {"--port", names.back()});
  }
  ToolProcess tool(args);
  const int port = ServedPort(tool);
  ASSERT_GT(port, 0) << tool.Err();
  // What the tool holds before any device (a sanitizer's build holds much more of its own).
  const long startKiB = ResidentKiB(tool.Pid());
  // A tiny receive window, and never a read: the stream's writes soon wait.
  const int stuck = test::ConnectLoopback(port, 1024);
  ASSERT_GE(stuck, 0);
  ASSERT_TRUE(test::SendAll(stuck, "GET /events HTTP/1.1\r\nHost: x\r\n\r\n"));
  for (std::size_t i = 0; i < names.size(); ++i) {
    devices.push_back(std::make_unique<sim::DeviceSimulator>(config));
    std::string error;
    ASSERT_TRUE(devices.back()->Start(&error)) << error;
    PointAt(names[i], *devices.back());
  }
  long peakKiB = 0;
  const bool ended = tool.WaitForText(1, [&](const std::string& err) {
    peakKiB = std::max(peakKiB, ResidentKiB(tool.Pid()));
    return err.find("station: 8 completed, 0 failed, 0 updating") != std::string::npos;
  });
  ASSERT_TRUE(ended) << tool.Err();
  EXPECT_LT(peakKiB - startKiB, kGrowthLimitKiB)
      << "the tool's resident memory grew from " << startKiB << " to " << peakKiB << " KiB";
  // Every run took about as long as the others: none waited for the stream.
  double shortest = 1e9, longest = 0;
  for (const Json& record : test::JsonLines(test::ReadText(log))) {
    EXPECT_EQ(record.at("result"), "completed");
    shortest = std::min(shortest, record.at("seconds").get<double>());
    longest = std::max(longest, record.at("seconds").get<double>());
  }
  EXPECT_LT(longest, shortest * 1.5 + 1.0) << "runs took " << shortest << " to " << longest << " s";
  // The server let the stuck client go.
  EXPECT_TRUE(test::ResetByPeer(stuck, std::chrono::seconds(30)))
      << "the stream was still open 30 s after the runs";
  close(stuck);
  // And still serves everyone else.
  EXPECT_EQ(HttpGet(port, "/api/state").status, 200);
  tool.Signal(SIGINT);
  EXPECT_EQ(tool.Finish(), 0) << tool.Err();
}

}  // namespace
}  // namespace orvan
