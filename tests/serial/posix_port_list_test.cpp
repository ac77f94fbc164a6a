// The Linux port list, read from a made-up /sys/class/tty.
#include "serial/posix_port_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace orvan {
namespace {
namespace fs = std::filesystem;

// Builds a small tty class tree in a temporary directory and checks which of its entries the list
// returns as device paths, so the result does not depend on the ports of the machine running the
// test.
TEST(PosixPortListTest, LinuxListsDriverBackedPortsWithoutPhantomUarts) {
  const test::TempDir dir;
  const fs::path& root = dir.path();
  const fs::path drivers = root / "drivers";
  fs::create_directories(drivers / "serial8250");
  fs::create_directories(drivers / "cdc_acm");
  fs::create_directories(drivers / "ftdi_sio");
  const auto port = [&](const std::string& name, const char* driver, const char* type) {
    const fs::path device = root / "tty" / name / "device";
    fs::create_directories(device);
    if (driver != nullptr) {
      fs::create_directory_symlink(drivers / driver, device / "driver");
    }
    // The USB ports get no type file at all, so a missing type must not count as the "0" that
    // drops ttyS1.
    if (type != nullptr) {
      std::ofstream(root / "tty" / name / "type") << type << "\n";
    }
  };
  port("ttyS0", "serial8250", "4");  // a real 16550A
  port("ttyS1", "serial8250", "0");  // unknown UART: nothing there
  port("ttyACM0", "cdc_acm", nullptr);
  port("ttyUSB0", "ftdi_sio", nullptr);
  port("tty1", nullptr, nullptr);  // a virtual console: no driver
  // Unlike tty1, this entry has not even a device directory.
  fs::create_directories(root / "tty" / "ptmx");

  // The order is by name, not by creation: ttyACM0 was made third but comes first.
  EXPECT_EQ(ListLinuxSerialPorts((root / "tty").string(), "/dev"),
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0"}));
  EXPECT_TRUE(ListLinuxSerialPorts((root / "missing").string()).empty());
}

}  // namespace
}  // namespace orvan
