#!/usr/bin/env bash
# The dialog end to end in a real X server (Xvfb with the openbox window manager), driven only
# by real pointer clicks (xdotool) at the centres of its controls, against the device simulator:
#   1. the settings file names a sample image; the simulator runs the image's own versions, so
#      only a ticked "FW Overwrite" makes the run send anything;
#   2. click "FW Overwrite", click "Start FW Update", wait for the message box, dismiss it; the
#      progress bar is then full, as after a completed update; during the run the window's
#      hints to the window manager withdraw its close function, and give it back after;
#   3. click "Open": the file dialog comes up; Esc closes it;
#   4. close the dialog (the window manager's Alt+F4): the program exits 0;
#   5. the simulator's report: Main, Sub, GPS and the sound data arrived whole and accepted.
# With ORVAN_E2E_REMOTE=1 the dialog reaches the simulator as a remote port, through the real
# ser2net (`--port rfc2217://127.0.0.1:PORT`), every step the same.
# On failure: a screenshot of the screen, the programs' output and the step that failed.
#
# Usage: dialog_e2e.sh GUI DEVSIM FWIMAGE CHECK_REPORT [OUTPUT_DIR]
#   OUTPUT_DIR keeps the screenshots (default: the current directory).
set -euo pipefail

# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin dialog_e2e dialog_e2e "$@"

start_window_manager

step "sample image and simulator (reporting the image's own versions)"
make_sample_image
start_simulator "$devsim" "$work" --expect-image "$work/sample.bin" --report "$work/report.json" \
  --main-version 123 --sub-version 45 --gps-version 7 --sound-version 2 --verbose ||
  fail "the simulator did not start"
serve_remotely_if_asked

step "orvan-fwupdate-gui --port $port"
start_dialog dialog
gui_pid=$dialog_pid
wait_until 30 "dialog window" find_window "$gui_pid" "$caption"
use_window "$gui_pid"
echo "  window $window, $width x $height pixels"
# The detection's version query disables both buttons while it runs: wait for its last answer
# and for "Start FW Update" to look enabled again.
wait_until 30 "version query of the detection" grep -q "VWG answered" "$work/devsim.err"
wait_until 10 "enabled \"Start FW Update\"" looks_enabled start
bar_before=$(bar_end_colour)

step "click \"FW Overwrite\", then \"Start FW Update\""
click overwrite
import -window "$window" "$out_dir/dialog_e2e-ticked.png" 2>/dev/null || true
click start
# The run disables "Start FW Update" at once and enables it again once its box is dismissed.
wait_until 10 "start of the run (\"Start FW Update\" disabled)" looks_disabled start
close_offered && wait_until 10 "close function withdrawn from the window's hints" close_withdrawn
allowed=$(xprop -id "$window" _NET_WM_ALLOWED_ACTIONS 2>/dev/null || true)
echo "  during the run, the window manager's allowed actions:" \
  "$([[ $allowed == *_NET_WM_ACTION_CLOSE* ]] && echo "Close still allowed" || echo "no Close")"
wait_until 120 "message box" find_window "$gui_pid" "$box_caption"
await_window 10 "message box" "$gui_pid" "$box_caption"
box=$found_window
import -window root "$out_dir/dialog_e2e-message.png" 2>/dev/null || true
grep -q 'command "KSU"' "$work/devsim.err" ||
  fail "the run sent no Main section: the tick of \"FW Overwrite\" did not take"

dismiss_box "$gui_pid" "$box" "$bar_before"
wait_until 10 "close function back in the window's hints" close_offered

step "click \"Open\""
wait_until 10 "enabled \"Open\"" looks_enabled open
click open
wait_until 30 "file dialog" find_window "$gui_pid" '^Open$'
await_window 10 "file dialog" "$gui_pid" '^Open$'
xdotool windowactivate --sync "$found_window" key Escape
wait_until 10 "closing of the file dialog" window_gone "$gui_pid" '^Open$'

step "close the dialog (Alt+F4)"
close_dialog "$gui_pid"

check_report_whole
