// The USB identity in a Windows device id. The ids Windows gives USB serial devices name the
// vendor and product as "VID_xxxx" and "PID_xxxx" and an interface of a composite device as
// "MI_xx", separated by "&", "+" or "\" depending on the driver.
#include <cctype>
#include <string>

#include "serial/port_description.h"

namespace orvan {
namespace {

// The `digits` hexadecimal digits after `key` (case-insensitive), upper case; empty if absent.
std::string HexAfter(std::string_view id, std::string_view key, std::size_t digits) {
  for (std::size_t at = 0; at + key.size() + digits <= id.size(); ++at) {
    bool match = at == 0 || !std::isalnum(static_cast<unsigned char>(id[at - 1]));
    for (std::size_t i = 0; match && i < key.size(); ++i) {
      match = std::toupper(static_cast<unsigned char>(id[at + i])) == key[i];
    }
    if (!match) {
      continue;
    }
    std::string hex;
    for (std::size_t i = 0; i < digits; ++i) {
      const auto c = static_cast<unsigned char>(id[at + key.size() + i]);
      if (!std::isxdigit(c)) {
        return "";
      }
      hex += static_cast<char>(std::toupper(c));
    }
    return hex;
  }
  return "";
}

}  // namespace

std::optional<UsbIdentity> ParseUsbHardwareId(std::string_view hardwareId) {
  UsbIdentity usb;
  usb.vendorId = HexAfter(hardwareId, "VID_", 4);
  usb.productId = HexAfter(hardwareId, "PID_", 4);
  if (usb.vendorId.empty() || usb.productId.empty()) {
    return std::nullopt;
  }
  usb.interfaceNumber = HexAfter(hardwareId, "MI_", 2);
  return usb;
}

}  // namespace orvan
