#include "serial/posix_port_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace orvan {
namespace fs = std::filesystem;

namespace {

std::string ReadFirstWord(const fs::path& file) {
  std::ifstream in(file);
  std::string word;
  in >> word;
  return word;
}

bool IsPhantomUart(const fs::path& entry, const fs::path& driver) {
  std::error_code error;
  const fs::path target = fs::read_symlink(driver, error);
  const std::string driverName = error ? driver.filename().string() : target.filename().string();
  return driverName == "serial8250" && ReadFirstWord(entry / "type") == "0";
}

}  // namespace

std::vector<std::string> ListLinuxSerialPorts(const std::string& sysClassTty,
                                              const std::string& devDir) {
  std::vector<std::string> ports;
  std::error_code error;
  for (fs::directory_iterator it(sysClassTty, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path entry = it->path();
    const fs::path driver = entry / "device" / "driver";
    std::error_code noDriver;
    if (!fs::exists(driver, noDriver) || IsPhantomUart(entry, driver)) {
      continue;
    }
    ports.push_back((fs::path(devDir) / entry.filename()).string());
  }
  std::sort(ports.begin(), ports.end());
  return ports;
}

std::vector<std::string> ListDarwinSerialPorts(const std::string& devDir) {
  std::vector<std::string> ports;
  std::error_code error;
  for (fs::directory_iterator it(devDir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().rfind("cu.", 0) == 0) {
      ports.push_back(it->path().string());
    }
  }
  std::sort(ports.begin(), ports.end());
  return ports;
}

std::vector<std::string> ListSystemSerialPorts() {
#if defined(__APPLE__)
  return ListDarwinSerialPorts();
#else
  return ListLinuxSerialPorts();
#endif
}

}  // namespace orvan
