// libFuzzer target for the file check: any bytes, both flavours, must end in a result, never
// a crash, a sanitizer report or an allocation that the input's size fields drive. The check
// runs on the bytes in memory; the tests keep the path through a real file covered.
#include <cstddef>
#include <cstdint>

#include "app/file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const auto flavour :
       {orvan::CheckFlavour::OpenChoice, orvan::CheckFlavour::StartupRecheck}) {
    const orvan::FileCheckResult result = orvan::CheckImageBytes(data, size, flavour);
    // A rejected file always ends with the message and the four placeholders.
    if (!result.valid && result.steps.size() < 5) {
      __builtin_trap();
    }
  }
  return 0;
}
