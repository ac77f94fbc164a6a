// The USB identity in the device ids Windows gives serial ports.
#include <gtest/gtest.h>

#include "serial/port_description.h"

namespace orvan {
namespace {

TEST(UsbHardwareId, VendorProductAndInterface) {
  const struct {
    const char* id;
    const char* vendor;  // nullptr: no USB identity
    const char* product;
    const char* interface;
  } cases[] = {
      {"USB\\VID_0403&PID_6001&REV_0600", "0403", "6001", ""},
      {"USB\\VID_1A86&PID_55D4&MI_00", "1A86", "55D4", "00"},
      {"usb\\vid_2e8a&pid_000a&mi_02", "2E8A", "000A", "02"},
      {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "0403", "6001", ""},
      {"ACPI\\PNP0501", nullptr, nullptr, nullptr},
      {"USB\\VID_04&PID_6001", nullptr, nullptr, nullptr},  // a vendor id cut short
      {"USB\\XVID_0403&PID_6001", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::optional<UsbIdentity> usb = ParseUsbHardwareId(c.id);
    ASSERT_EQ(usb.has_value(), c.vendor != nullptr);
    if (usb) {
      EXPECT_EQ(usb->vendorId, c.vendor);
      EXPECT_EQ(usb->productId, c.product);
      EXPECT_EQ(usb->interfaceNumber, c.interface);
    }
  }
}

}  // namespace
}  // namespace orvan
