/*
 * Names the failed call on stderr, then aborts, so callers never continue.
 */
#include "system_failure.h"

#include <cstdio>
#include <cstdlib>

namespace orvan {

void CryptoLibraryFailed(const char* call) {
  std::fprintf(stderr, "orvan: the system's cryptography failed in %s\n", call);
  std::abort();
}

}  // namespace orvan
