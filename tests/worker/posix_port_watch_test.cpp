// The port watch takes each port once per watch: a port that is not there yet is taken when it
// appears, and a second name of a port already taken (a link to the same device node) is not
// taken again, so no device is updated twice in one call. Once per plug, a port is taken again
// only after it has gone and come back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "support/temp_dir.h"
#include "worker/port_watch.h"

namespace orvan {
namespace {

TEST(PortWatchTest, TakesEachPortOnceWhenItIsThereUnderAnyOfItsNames) {
  test::TempDir dir;
  const std::string first = (dir.path() / "first").string();
  const std::string link = (dir.path() / "link-to-first").string();
  const std::string later = (dir.path() / "later").string();
  std::ofstream(first).put('x');
  std::filesystem::create_symlink(first, link);

  PortWatch watch({first, link, later});
  EXPECT_EQ(watch.TakeNewPorts(), std::vector<std::string>{first});
  EXPECT_FALSE(watch.AllTaken());  // "later" is not there yet

  std::ofstream(later).put('x');
  EXPECT_EQ(watch.TakeNewPorts(), std::vector<std::string>{later});
  EXPECT_TRUE(watch.TakeNewPorts().empty());
  EXPECT_TRUE(watch.AllTaken());
}

// Once per plug (a station): the ports of a fixture folder stand for device nodes that come and
// go; a fake list of the system's ports and a scripted look at remote ports stand for the rest.
class OncePerPlugTest : public ::testing::Test {
 protected:
  using Names = std::vector<std::string>;

  std::string Node(const std::string& name) const { return (dir_.path() / name).string(); }
  void Plug(const std::string& node) const { std::ofstream(node).put('x'); }
  void Unplug(const std::string& node) const { std::filesystem::remove(node); }

  // The system's list, for a watch of no named port.
  struct FakeSystem : SerialSystem {
    std::unique_ptr<SerialHandle> Open(const std::string&, PortError*) override { return {}; }
    std::vector<std::string> ListPorts() override { return listed; }
    std::vector<std::string> listed;
  };

  RemotePortLook Remote(const std::string& /*name*/) {
    ++remoteLooks_;
    return remoteAnswer_;
  }
  PortWatch::RemoteLook RemoteLook() {
    return [this](const std::string& name) { return Remote(name); };
  }

  test::TempDir dir_;
  FakeSystem system_;
  RemotePortLook remoteAnswer_ = RemotePortLook::Unknown;
  int remoteLooks_ = 0;
};

TEST_F(OncePerPlugTest, ALocalPortIsTakenAgainOnlyAfterItHasGoneAndComeBack) {
  const std::string port = Node("ttyUSB0");
  const std::string link = Node("by-id-link");
  Plug(port);
  std::filesystem::create_symlink(port, link);
  PortWatch watch({port, link}, system_, RemoteLook());
  EXPECT_EQ(watch.Look().taken, Names{port});  // the link leads to the same node
  EXPECT_TRUE(watch.Look().taken.empty());
  watch.Release(port);
  EXPECT_TRUE(watch.Look().taken.empty());  // done, and still plugged in
  EXPECT_FALSE(watch.AllTaken());           // a station watches until it is stopped

  Unplug(port);
  const PortWatch::Changes unplugged = watch.Look();
  EXPECT_EQ(unplugged.gone, Names{port});
  EXPECT_TRUE(unplugged.taken.empty());
  EXPECT_TRUE(watch.Look().gone.empty());  // said once
  Plug(port);
  EXPECT_EQ(watch.Look().taken, Names{port});

  // Unplugged and plugged in again while its run still went on: the run failed on it, and what
  // is plugged in now is a new plug, taken as soon as the run has ended.
  Unplug(port);
  EXPECT_TRUE(watch.Look().taken.empty());
  Plug(port);
  EXPECT_TRUE(watch.Look().taken.empty());
  watch.Release(port);
  EXPECT_EQ(watch.Look().taken, Names{port});
}

TEST_F(OncePerPlugTest, APortThatLeavesTheSystemsListHasGone) {
  const std::string port = Node("ttyACM0");
  Plug(port);  // its node stays: only the list tells
  system_.listed = {port};
  PortWatch watch({}, system_, RemoteLook());
  EXPECT_EQ(watch.Look().taken, Names{port});
  watch.Release(port);
  system_.listed = {};
  EXPECT_EQ(watch.Look().gone, Names{port});
  system_.listed = {port};
  EXPECT_EQ(watch.Look().taken, Names{port});
  EXPECT_EQ(remoteLooks_, 0);
}

TEST_F(OncePerPlugTest, ARemotePortIsLookedAtEveryTwoSecondsButDuringItsRun) {
  const std::string port = "rfc2217://bench:3333";
  PortWatch watch({port}, system_, RemoteLook());
  const auto start = PortWatch::Clock::now();
  const auto at = [start](int ms) { return start + std::chrono::milliseconds(ms); };
  const auto look = [&](int ms, RemotePortLook answer) {
    remoteAnswer_ = answer;
    return watch.Look(at(ms));
  };
  EXPECT_TRUE(look(0, RemotePortLook::Gone).taken.empty());  // the server is down
  EXPECT_TRUE(look(200, RemotePortLook::There).taken.empty());
  EXPECT_EQ(remoteLooks_, 1);
  EXPECT_EQ(look(2000, RemotePortLook::There).taken, Names{port});
  EXPECT_TRUE(look(4000, RemotePortLook::Gone).gone.empty());
  EXPECT_EQ(remoteLooks_, 2);  // never while its run goes on

  watch.Release(port);
  const struct {
    int ms;
    RemotePortLook answer;
    int looks;  // after this look
    bool gone, taken;
  } steps[] = {
      {4200, RemotePortLook::There, 3, false, false},    // done, still there
      {4400, RemotePortLook::Gone, 3, false, false},     // too soon for the next look
      {6200, RemotePortLook::Unknown, 4, false, false},  // another client has it: no news
      {8200, RemotePortLook::Gone, 5, true, false},      // the server cannot open the device
      {10200, RemotePortLook::Unknown, 6, false, false},
      {12200, RemotePortLook::There, 7, false, true},  // back
      {14200, RemotePortLook::Gone, 7, false, false},  // its new run goes on: not looked at
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.ms);
    remoteAnswer_ = step.answer;
    const PortWatch::Changes changes = watch.Look(at(step.ms));
    EXPECT_EQ(remoteLooks_, step.looks);
    EXPECT_EQ(changes.gone, step.gone ? Names{port} : Names{});
    EXPECT_EQ(changes.taken, step.taken ? Names{port} : Names{});
  }
}

}  // namespace
}  // namespace orvan
