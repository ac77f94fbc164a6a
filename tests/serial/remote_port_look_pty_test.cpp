// The light look at a remote port, against the real ser2net: "there" while the server has the
// device open, "gone" once the device behind it is gone (its pseudo-terminal closed) and once
// the server is down; a port that another client has tells nothing. The look sends the device
// nothing: the simulator behind it hears no byte of ours.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "device_simulator.h"
#include "serial/remote_serial.h"
#include "support/ser2net_server_pty.h"
#include "support/temp_dir.h"

namespace orvan {
namespace {

TEST(RemotePortLook, ThereGoneAndUnknownAsTheServerAndTheDeviceAre) {
  sim::DeviceSimulator device{sim::SimConfig{}};
  std::string error;
  ASSERT_TRUE(device.Start(&error)) << error;
  // The server opens the device by a link of the test's own, removed with the device: the
  // pseudo-terminal's number is free for another test's device at once, which the server would
  // open otherwise.
  const test::TempDir dir;
  const std::string served = dir.File("served");
  std::filesystem::create_symlink(device.PortPath(), served);
  test::Ser2netServer server;
  ASSERT_TRUE(server.Start(served, &error)) << error;
  const std::string name = server.PortName();

  EXPECT_EQ(LookAtRemotePort(name), RemotePortLook::There);
  EXPECT_EQ(LookAtRemotePort(name), RemotePortLook::There);  // the server took the end well
  {
    test::TcpHolder other(server.Port());
    ASSERT_TRUE(other.Accepted());
    EXPECT_EQ(LookAtRemotePort(name), RemotePortLook::Unknown) << server.Log();
  }
  const sim::SimStats heard = device.Stats();
  EXPECT_EQ(heard.beaconAnswers, 0U);
  EXPECT_TRUE(heard.commands.empty());
  EXPECT_EQ(heard.protocolErrors, 0U);

  device.Stop();  // the pseudo-terminal closes: the server cannot open the device any more
  std::filesystem::remove(served);
  EXPECT_EQ(LookAtRemotePort(name), RemotePortLook::Gone) << server.Log();
  server.Kill();
  EXPECT_EQ(LookAtRemotePort(name), RemotePortLook::Gone);
}

}  // namespace
}  // namespace orvan
