// Port descriptions read from a made-up sysfs (tests/data/sysfs): a 16550A on the PNP bus below
// the serial-base devices of recent kernels, a phantom 8250 slot, an FTDI adapter, a CDC ACM
// device with a named interface, a device without a driver, a virtual console and ptmx.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "serial/port_description.h"
#include "serial/posix_port_list.h"
#include "support/temp_dir.h"

namespace orvan {
namespace {
namespace fs = std::filesystem;

const std::string kClassTty = std::string(ORVAN_TEST_DATA_DIR) + "/sysfs/class/tty";

// One line per port with everything the description holds, so a table can list them.
std::string Summary(const PortDescription& port) {
  std::string line = port.name + " | " + port.driver + " | " + port.bus;
  if (port.usb) {
    const UsbIdentity& usb = *port.usb;
    line += " | usb " + usb.vendorId + ":" + usb.productId + " " + usb.manufacturer + " / " +
            usb.product + " / " + usb.serialNumber + " / if " + usb.interfaceNumber + " " +
            usb.interfaceName;
  }
  if (!port.skipReason.empty()) {
    line += " | skipped: " + port.skipReason;
  }
  if (!port.note.empty()) {
    line += " | note: " + port.note;
  }
  return line;
}

std::vector<std::string> Summaries(const std::vector<PortDescription>& ports) {
  std::vector<std::string> lines;
  for (const PortDescription& port : ports) {
    lines.push_back(Summary(port));
  }
  return lines;
}

const std::string kPhantom = "a serial port slot with no UART behind it (sysfs type 0)";

TEST(PosixPortDescription, SearchedPortsInOrderThenSkippedOnesWithTheReason) {
  EXPECT_EQ(Summaries(DescribeLinuxSerialPorts(kClassTty, "/dev")),
            (std::vector<std::string>{
                "/dev/ttyACM0 | cdc_acm | usb | usb 1a86:55d4 Orvan / Aulo display /  / if 00 Aulo "
                "update port",
                "/dev/ttyS0 | serial | pnp",
                "/dev/ttyUSB0 | ftdi_sio | usb-serial | usb 0403:6001 FTDI / FT232R USB UART / "
                "A50285BI / if 00 ",
                "/dev/ttyS1 | serial8250 | platform | skipped: " + kPhantom,
                "/dev/ttyX0 |  |  | skipped: no driver is bound to its device",
            }));
  // The search tries exactly the ports described as tried, in the same order.
  EXPECT_EQ(ListLinuxSerialPorts(kClassTty, "/dev"),
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0"}));
  EXPECT_TRUE(DescribeLinuxSerialPorts(kClassTty + "/missing").empty());
}

TEST(PosixPortDescription, NamedPortsAreFoundThroughLinksAndKeepTheirName) {
  test::TempDir dir;
  fs::create_directories(dir.File("dev"));
  fs::create_directories(dir.File("by-id"));
  for (const char* node : {"ttyUSB0", "ttyS1", "ttyS7"}) {
    std::ofstream(dir.File("dev/") + node) << "";
  }
  const std::string link = dir.File("by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  fs::create_symlink("../dev/ttyUSB0", link);

  EXPECT_EQ(Summary(DescribeLinuxNamedPort(link, kClassTty)),
            link +
                " | ftdi_sio | usb-serial | usb 0403:6001 FTDI / FT232R USB UART / A50285BI / if "
                "00  | note: link to " +
                dir.File("dev/ttyUSB0"));
  // Named, a port is searched even where the system's list would leave it out.
  EXPECT_EQ(
      Summary(DescribeLinuxNamedPort(dir.File("dev/ttyS1"), kClassTty)),
      dir.File("dev/ttyS1") +
          " | serial8250 | platform | note: the system's port list leaves it out: " + kPhantom);
  EXPECT_EQ(Summary(DescribeLinuxNamedPort(dir.File("dev/ttyS7"), kClassTty)),
            dir.File("dev/ttyS7") + " |  | ");
  EXPECT_EQ(Summary(DescribeLinuxNamedPort(dir.File("dev/none"), kClassTty)),
            dir.File("dev/none") + " |  |  | note: No such file or directory");
}

}  // namespace
}  // namespace orvan
