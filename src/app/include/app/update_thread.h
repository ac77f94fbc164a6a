// The dialog's update thread's work, from raising updateRunning to lowering it: the dialog's
// coordination around the engine's one call (update/run_update.h). It raises updateRunning,
// then takes state.portMutex, so the run never uses the port while a detection cycle that began
// earlier is still using it; it hands the run the chosen file's values and the device's as the
// tool state holds them, and gives the port back to the detection as soon as the run lets go of
// it. The run's closing version query keeps the versions in the tool state as it reads them,
// and marks them read by the update.
#pragma once

#include "app/tool_state.h"
#include "app/view.h"
#include "protocol/engine_events.h"
#include "update/update_report.h"

namespace orvan {

// UpdateRunner calls it on its own thread; tests may call it directly.
void UpdateThreadProc(ToolState& state, EngineEvents& events, RunQuestions& questions,
                      UpdateReport& report);
// The same, shown in a view as the dialog shows it.
void UpdateThreadProc(ToolState& state, View& view, UpdateReport& report);

}  // namespace orvan
