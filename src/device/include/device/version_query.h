// QueryDeviceVersions: asks the device for its Main, Sub and GPS versions and its model, stores
// them in the tool state and reports each as it is read, then the query's end (after which the
// dialog's "Open", "Start FW Update" and Close command come back, and its device status).
#pragma once

#include "protocol/engine_events.h"
#include "protocol/tool_state.h"
#include "protocol/view.h"

namespace orvan {

// The caller holds the port (state.portMutex, or updateRunning on the update thread).
VersionQueryResult QueryDeviceVersions(ToolState& state, EngineEvents& events);
// The same, shown in a view as the dialog shows it.
VersionQueryResult QueryDeviceVersions(ToolState& state, View& view);

}  // namespace orvan
