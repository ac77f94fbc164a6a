// Port descriptions on Windows: the registry's port list (SERIALCOMM), in the search's order,
// and for each port what the device installer knows of the device behind it (SetupAPI, part of
// Windows): the name Device Manager shows, the maker, the driver's service and, for a USB
// device, its vendor and product from the hardware id.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h first: setupapi.h builds on its types.
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "serial/port_description.h"
#include "serial/remote_serial.h"
#include "serial/win32_port_list.h"

namespace orvan {
namespace {

// The device setup class "Ports (COM & LPT)".
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr DWORD kTextSize = 1024;

struct DeviceFacts {
  std::string friendlyName, description, manufacturer, service, hardwareId, instanceId;
};

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Text up to the first NUL of what the call returned (a multi-string gives its first string).
std::string TextOf(const BYTE* bytes, DWORD size) {
  const char* text = reinterpret_cast<const char*>(bytes);
  return std::string(text, strnlen(text, std::min<DWORD>(size, kTextSize)));
}

std::string Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  BYTE buffer[kTextSize] = {};
  DWORD size = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr, buffer, kTextSize,
                                         &size)) {
    return "";
  }
  return TextOf(buffer, size);
}

std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) {
    return "";
  }
  BYTE buffer[kTextSize] = {};
  DWORD size = kTextSize;
  DWORD type = 0;
  const bool read =
      RegQueryValueExA(key, "PortName", nullptr, &type, buffer, &size) == ERROR_SUCCESS &&
      type == REG_SZ;
  RegCloseKey(key);
  return read ? TextOf(buffer, size) : "";
}

// The present devices of the ports class, by their port name in upper case.
std::map<std::string, DeviceFacts> PortDevices() {
  std::map<std::string, DeviceFacts> devices;
  const HDEVINFO set = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) {
    return devices;
  }
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    const std::string port = PortNameOf(set, device);
    if (port.empty()) {
      continue;
    }
    DeviceFacts facts;
    facts.friendlyName = Property(set, device, SPDRP_FRIENDLYNAME);
    facts.description = Property(set, device, SPDRP_DEVICEDESC);
    facts.manufacturer = Property(set, device, SPDRP_MFG);
    facts.service = Property(set, device, SPDRP_SERVICE);
    facts.hardwareId = Property(set, device, SPDRP_HARDWAREID);
    char instance[kTextSize] = {};
    if (SetupDiGetDeviceInstanceIdA(set, &device, instance, kTextSize, nullptr)) {
      facts.instanceId = instance;
    }
    devices[Upper(port)] = facts;
  }
  SetupDiDestroyDeviceInfoList(set);
  return devices;
}

// "USB\VID_0403&PID_6001\A50285BI": the last part is the device's serial number when the
// device has one; Windows makes up an id with "&" in it when it has none.
std::string SerialNumberOf(const std::string& instanceId) {
  const std::size_t slash = instanceId.rfind('\\');
  if (Upper(instanceId).rfind("USB\\", 0) != 0 || slash == std::string::npos) {
    return "";
  }
  const std::string last = instanceId.substr(slash + 1);
  return last.find('&') == std::string::npos ? last : "";
}

void AddDeviceFacts(PortDescription& port, const std::map<std::string, DeviceFacts>& devices) {
  const auto found = devices.find(Upper(port.name));
  if (found == devices.end()) {
    return;
  }
  const DeviceFacts& facts = found->second;
  port.friendlyName = facts.friendlyName;
  port.driver = facts.service;
  port.usb = ParseUsbHardwareId(facts.hardwareId);
  if (port.usb) {
    port.usb->manufacturer = facts.manufacturer;
    port.usb->product = facts.description;
    if (port.usb->interfaceNumber.empty()) {
      port.usb->serialNumber = SerialNumberOf(facts.instanceId);
    }
  }
}

}  // namespace

std::vector<PortDescription> DescribeSystemPorts() {
  const std::map<std::string, DeviceFacts> devices = PortDevices();
  std::vector<PortDescription> searched, skipped;
  for (const SerialCommEntry& entry : ReadSerialCommEntries()) {
    PortDescription port;
    port.name = entry.port;
    port.bus = entry.device;
    if (entry.port.empty()) {
      port.skipReason = "its registry value names no port";
      skipped.push_back(std::move(port));
      continue;
    }
    AddDeviceFacts(port, devices);
    searched.push_back(std::move(port));
  }
  searched.insert(searched.end(), std::make_move_iterator(skipped.begin()),
                  std::make_move_iterator(skipped.end()));
  return searched;
}

PortDescription DescribeNamedPort(const std::string& name) {
  if (IsRemotePortName(name)) {
    return DescribeRemotePort(name);
  }
  PortDescription port;
  port.name = name;
  for (const SerialCommEntry& entry : ReadSerialCommEntries()) {
    if (Upper(entry.port) == Upper(name)) {
      port.bus = entry.device;
    }
  }
  AddDeviceFacts(port, PortDevices());
  if (port.bus.empty() && port.friendlyName.empty()) {
    port.note = "not in the system's port list";
  }
  return port;
}

}  // namespace orvan
