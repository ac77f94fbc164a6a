// QueryDeviceVersions: asks the device for its Main, Sub and GPS versions and its model,
// stores them in the tool state, shows them, re-enables "Open", "Start FW Update" and the
// Close command, and sets the device status. Returns 1 when the Main version was read.
#pragma once

#include "ui/tool_state.h"
#include "ui/view.h"

namespace orvan {

// The caller holds the port (state.portMutex, or updateRunning on the update thread).
int QueryDeviceVersions(ToolState& state, View& view);

// The device-side label setters: kVersionNotRead ("0") shows placeholders, anything else its
// display form.
void ShowDeviceMainVersion(View& view, const std::string& text);  // also 1012 "___" on "0"
void ShowDeviceSubVersion(View& view, const std::string& text);
void ShowDeviceGpsVersion(View& view, const std::string& text);

}  // namespace orvan
