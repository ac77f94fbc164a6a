// Port list from the registry: every value under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM holds a
// port name as its data. The value names (\Device\Serial0, ...) name the driver's device; the
// search does not use them, the port descriptions show them.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "serial/win32_port_list.h"

#include <algorithm>
#include <cstring>

namespace orvan {
namespace {

constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr DWORD kBufferSize = 260;  // for the value name and for the data

// One enumeration of value `index`; false when there is no such value or it does not fit.
bool EnumerateValue(HKEY key, DWORD index, SerialCommEntry* entry) {
  char name[kBufferSize];
  BYTE bytes[kBufferSize];
  DWORD nameSize = kBufferSize;  // both sizes are in/out: reset before every call
  DWORD dataSize = kBufferSize;
  DWORD type = 0;
  if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type, bytes, &dataSize) !=
      ERROR_SUCCESS) {
    return false;
  }
  entry->device.assign(name, std::min<std::size_t>(nameSize, kBufferSize));
  // The data need not end in a NUL: take the bytes returned, up to the first NUL.
  const char* text = reinterpret_cast<const char*>(bytes);
  const std::size_t size = std::min<std::size_t>(dataSize, kBufferSize);
  entry->port.assign(text, strnlen(text, size));
  return true;
}

}  // namespace

std::vector<SerialCommEntry> ReadSerialCommEntries() {
  std::vector<SerialCommEntry> entries;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return entries;
  }
  // Count first, then read: the count ends at the first value that cannot be enumerated.
  SerialCommEntry entry;
  DWORD count = 0;
  while (EnumerateValue(key, count, &entry)) {
    ++count;
  }
  for (DWORD index = 0; index < count; ++index) {
    if (EnumerateValue(key, index, &entry)) {
      entries.push_back(entry);
    }
  }
  RegCloseKey(key);
  return entries;
}

std::vector<std::string> ListRegistrySerialPorts() {
  std::vector<std::string> ports;
  for (const SerialCommEntry& entry : ReadSerialCommEntries()) {
    if (!entry.port.empty()) {
      ports.push_back(entry.port);
    }
  }
  return ports;
}

}  // namespace orvan
