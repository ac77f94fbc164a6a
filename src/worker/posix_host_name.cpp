/*
 * Returns what gethostname gives, with the last byte kept zero, or "" on failure.
 */
#include <unistd.h>

#include "worker/host_name.h"

namespace orvan {

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return "";
  }
  return name;
}

}  // namespace orvan
