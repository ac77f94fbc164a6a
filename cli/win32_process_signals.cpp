#include "process_signals.h"

namespace orvan::cli {

void SetUpProcessSignals() {}

}  // namespace orvan::cli
