/*
 * Returns the computer name, cut to the length GetComputerNameA writes back into size, or "" on
 * failure.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "worker/host_name.h"

namespace orvan {

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) {
    return "";
  }
  return std::string(name, size);
}

}  // namespace orvan
