// The update thread's work, from raising updateRunning to lowering it: the model check, the
// image re-read, the work plan, the Main, Sub, GPS and sound phases, and the end of the run
// with its result ("Update completed!" and a fresh version query, or the failure text),
// reported as events (ui/engine_events.h).
//
// Threading: it raises updateRunning, then takes state.portMutex, so it never uses the port
// while a detection cycle that began earlier is still using it. Other programs are kept from
// the port by a PortHold from the first search that finds the device to the end of the run.
#pragma once

#include "protocol/engine_events.h"
#include "protocol/tool_state.h"
#include "protocol/view.h"
#include "update/update_report.h"

namespace orvan {

// UpdateRunner calls it on its own thread; tests may call it directly.
void UpdateThreadProc(ToolState& state, EngineEvents& events, RunQuestions& questions,
                      UpdateReport& report);
// The same, shown in a view as the dialog shows it.
void UpdateThreadProc(ToolState& state, View& view, UpdateReport& report);

}  // namespace orvan
