#!/usr/bin/env bash
# Two dialogs open on one device, as a second click on the icon makes them, in a real X server
# (Xvfb with the openbox window manager) and driven by real pointer clicks (xdotool) against
# the device simulator. Each dialog's detection keeps the port for a moment every 200 ms, so
# the other one's Start meets the port in use now and then:
#   1. two dialogs on the same --port, side by side, each with the settings naming a sample
#      image that is newer than what the simulator runs;
#   2. click "Start FW Update" in the second one (again if the click came while a version
#      query of its detection had the button disabled); its run must complete: the message box
#      comes, and once it is dismissed the progress bar is full;
#   3. close both dialogs: each program exits 0;
#   4. the simulator's report: Main, Sub, GPS and the sound data arrived whole and accepted.
# On failure: a screenshot of the screen, the programs' output and the step that failed.
#
# Usage: dialogs_side_by_side_e2e.sh GUI DEVSIM FWIMAGE CHECK_REPORT [OUTPUT_DIR]
set -euo pipefail

# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin dialogs_side_by_side_e2e side_by_side "$@"

first_pid=
second_pid=

run_talked() { grep -q 'command "KSU"' "$work/devsim.err"; }
box_of_second() { find_window "$second_pid" "$box_caption"; }
run_began() { run_talked || box_of_second; }

start_window_manager

step "sample image and simulator (older versions than the image's)"
make_sample_image
start_simulator "$devsim" "$work" --expect-image "$work/sample.bin" --report "$work/report.json" \
  --main-version 100 --sub-version 40 --gps-version 6 --sound-version 1 --verbose ||
  fail "the simulator did not start"

step "two dialogs on $port"
start_dialog first
first_pid=$dialog_pid
wait_until 30 "first dialog's window" find_window "$first_pid" "$caption"
await_window 10 "first dialog's window" "$first_pid" "$caption"
xdotool windowmove --sync "$found_window" 0 0
start_dialog second
second_pid=$dialog_pid
wait_until 30 "second dialog's window" find_window "$second_pid" "$caption"
await_window 10 "second dialog's window" "$second_pid" "$caption"
xdotool windowmove --sync "$found_window" 0 512
use_window "$second_pid"
echo "  second dialog: window $window, $width x $height pixels"
# Both detections have read the device once: from now on they take turns on the port.
wait_until 30 "version queries of both detections" \
  bash -c "(( \$(grep -c 'VWG answered' '$work/devsim.err') >= 2 ))"
bar_before=$(bar_end_colour)

step "click \"Start FW Update\" in the second dialog"
for attempt in 1 2 3 4 5; do
  wait_until 20 "enabled \"Start FW Update\"" looks_enabled start
  click start
  # The run talks within its wait for the port (2 s) and a search, or ends with its box; a
  # click that met the button disabled by a version query does neither.
  for _ in $(seq 60); do
    run_began && break
    sleep 0.1
  done
  run_began && break
  echo "  the click (attempt $attempt) started no run: again"
done
run_began || fail "five clicks on \"Start FW Update\" started no run"
import -window root "$out_dir/side_by_side-during-run.png" 2>/dev/null || true
wait_until 120 "message box of the second dialog" box_of_second
await_window 10 "message box of the second dialog" "$second_pid" "$box_caption"
box=$found_window
import -window root "$out_dir/side_by_side-message.png" 2>/dev/null || true

dismiss_box "$second_pid" "$box" "$bar_before"

step "close both dialogs (Alt+F4)"
close_dialog "$second_pid"
close_dialog "$first_pid"

check_report_whole
