#!/usr/bin/env bash
# End to end: orvan-fwupdate-gui.exe under Wine on an X server, driven by real pointer clicks
# and key presses (xdotool) against the Linux device simulator on COM7. What the window shows
# is read back by orvan-dialog-probe.exe, which asks the window's controls for their texts as
# an accessibility tool does.
#   1. the window appears with its caption, the remembered image's versions, "Device
#      detected!" and the device's versions;
#   2. clicks at the centres of "FW Overwrite" and "Start FW Update" start an update; Close is
#      refused while it runs; "Update completed!" appears in a box, and the dialog answers
#      while the box is open; a click on OK and the device's new versions follow;
#   3. a click on "Open" brings up the file dialog ("binary file(*.bin)", "*.bin", no read-only
#      box); a second image chosen there is shown and remembered in the settings file;
#   4. Enter and Esc leave the dialog open (a space on the focused "Open" shows they arrive);
#   5. Close ends the program; the simulator's report has every section and the sound data.
# With ORVAN_E2E_REMOTE=1 the dialog reaches the simulator as a remote port instead, through
# the real ser2net (`--port rfc2217://127.0.0.1:PORT`, Winsock), every step the same.
# Called by scripts/test-windows.sh with WINEPREFIX and DISPLAY set and the Wine server running.
# Usage: dialog_e2e.sh WINE WIN_BUILD DEVSIM CHECK_REPORT WORK_DIR COM_LINK [SCREENSHOT.png]
set -euo pipefail
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"
# shellcheck source=../lib/ser2net.sh
source "$(dirname "$0")/../lib/ser2net.sh"
e2e_begin dialog "$@"
# Both runs use one folder (the file dialog opens where the last one was left); the names of
# their failure reports differ.
[ "${ORVAN_E2E_REMOTE:-}" = 1 ] && e2e_name=dialog-remote
screenshot=${7:-}
fail_logs="gui.log"
script_limit 300

# One control's line of `probe state`: ID VISIBLE ENABLED CHECKED "TEXT".
control() { probe state "$1" | awk -v id="$2" '$1 == id'; }
# WINDOW ID EXPECTED-LINE-WITHOUT-ID: waits up to 10 s, as a click or a worker's call may still
# be on its way to the window.
expect_control() {
  local line="" deadline=$((SECONDS + 10))
  while :; do
    line=$(control "$1" "$2") || true  # a window not there yet reads as no line
    [ "$line" = "$2 $3" ] && return 0
    ((SECONDS < deadline)) || fail "control $2 of \"$1\": got '$line', expected '$2 $3'"
    sleep 0.2
  done
}

# Template 102's controls that the test clicks: x y width height in dialog units.
declare -A template=([1000]="182 24 59 15" [1002]="180 156 60 15" [1034]="307 160 54 9")
client=""  # the dialog's client area on the screen: x y width height
click_control() {  # a real pointer click at the centre of a template control
  local x y
  read -r x y < <(awk -v c="$client" -v t="${template[$1]}" 'BEGIN {
    split(c, a, " "); split(t, d, " ")
    printf "%d %d\n", a[1] + (d[1] + d[3] / 2) * a[3] / 381, a[2] + (d[2] + d[4] / 2) * a[4] / 218 }')
  x 10 mousemove "$x" "$y" click 1
}
click_child() {  # WINDOW ID: a click at the centre of a control of another window (OK, Open)
  local x y
  read -r x y < <(probe centre "$1" "$2") || fail "no control $2 in \"$1\""
  x 10 mousemove "$x" "$y" click 1
}
gone() {  # WINDOW: true when the probe finds no visible window with this caption
  local status=0
  probe find "$1" 0 >/dev/null || status=$?
  [ "$status" -eq 1 ]
}
gui_runs() { kill -0 "$gui_pid" 2>/dev/null; }

# ---- set-up: two images, the simulated device, the settings file ----
step "set-up"
timeout -k 5 120 "$wine" "$fwimage" sample -o second.bin --main-version 124 >fwimage.out 2>&1 ||
  fail "orvan-fwimage.exe failed"
cp "$work/image.bin" image.bin
gui_pid=""
cleanup_dialog() {
  stop_overall_limit
  stop_pid "$gui_pid"
  stop_ser2net
  stop_pid "$sim_pid"
}
trap cleanup_dialog EXIT
start_linked_simulator --main-version 100 --sub-version 40 --gps-version 7 \
  --expect-image image.bin --report report.json
# With LF line ends, as an older version wrote it: it is read as it is and rewritten with CRLF.
printf '[latest_file]\nFILE_PATH=%s\nFILE_NAME=image.bin\n' "$(windows_path "$dir/image.bin")" \
  >"Orvan Aulo FW Update Tool.ini"
dialog_port=COM7
if [ "${ORVAN_E2E_REMOTE:-}" = 1 ]; then
  start_ser2net "$(readlink "$com_link")" "$dir" || fail "ser2net did not start"
  dialog_port=$remote_port
fi
echo "device: simulator on $(readlink "$com_link") as $dialog_port (Main 1.00, Sub 0.40, GPS 0.07)"

# ---- 1. start ----
step "start"
started=$(now)
"$wine" "$gui" --port "$dialog_port" >gui.log 2>&1 &
gui_pid=$!
client=$(probe find "$caption" 60000) || fail "no window \"$caption\""
echo "window \"$caption\" after $(since "$started") s; client area on screen: $client"
# The dialog opens in the middle of the screen (the X server's 1024 x 768): its client area's
# centre lies there, give or take half the caption's height.
read -r client_x client_y client_w client_h <<<"$client"
off_x=$((client_x + client_w / 2 - 512))
off_y=$((client_y + client_h / 2 - 384))
((${off_x#-} <= 24 && ${off_y#-} <= 24)) ||
  fail "the dialog is not centred on the screen: its client area is at $client"
probe wait-text "$caption" 1023 "Device detected!" 60000 >/dev/null || fail "no \"Device detected!\""
echo "\"Device detected!\" $(since "$started") s after the start"
expect_control "$caption" 1001 '1 1 - "image.bin"'
for line in '1016 1 1 - "Aulo"' '1009 1 1 - "1.23"' '1020 1 1 - "0.45"' '1019 1 1 - "0.07"' \
  '1012 1 1 - "Aulo"' '1006 1 1 - "1.00"' '1011 1 1 - "0.40"' '1007 1 1 - "0.07"'; do
  expect_control "$caption" "${line%% *}" "${line#* }"
done
echo "file: Aulo 1.23 0.45 0.07; device: Aulo 1.00 0.40 0.07"

# ---- 2. update ----
step "update"
click_control 1034
expect_control "$caption" 1034 '1 1 1 "FW Overwrite"'
click_control 1002
expect_control "$caption" 1002 '1 0 - "Start FW Update"'
expect_control "$caption" 1000 '1 0 - "Open"'
update_started=$(now)
probe close "$caption" >/dev/null  # refused: the update runs
probe find "$box_caption" 60000 >/dev/null || fail "no message box after the update"
echo "update ran $(since "$update_started") s; box \"$box_caption\": $(probe box "$box_caption")"
[ "$(probe box "$box_caption")" = "Update completed!" ] || fail "the box does not say \"Update completed!\""
probe find "$caption" 0 >/dev/null || fail "the dialog closed during the update"
# The box is open on the dialog's thread, whose box loop still serves the dialog: it answers
# at once (and paints).
probe wait-text "$caption" -1 "" 3000 >/dev/null || fail "the dialog does not answer during the box"
click_child "$box_caption" 1
probe wait-text "$caption" 1006 "1.23" 30000 >/dev/null || fail "the device's new Main version is not shown"
expect_control "$caption" 1002 '1 1 - "Start FW Update"'
expect_control "$caption" 1000 '1 1 - "Open"'
expect_control "$caption" 1011 '1 1 - "0.45"'
expect_control "$caption" 1023 '1 1 - "Device detected!"'
gone "$box_caption" || fail "the box is still open"
echo "after OK: device Aulo 1.23 0.45 0.07, buttons enabled again"
if [ -n "$screenshot" ]; then
  timeout 30 import -window "$(x_window "$caption")" "$screenshot"
  echo "screenshot: $screenshot"
fi

# ---- 3. the file dialog ----
step "the file dialog"
click_control 1000
probe find Open 20000 >/dev/null || fail "\"Open\" brought up no file dialog"
expect_control Open 1136 '1 1 - "binary file(*.bin)"'
expect_control Open 1148 '1 1 - "*.bin"'
[ "$(control Open 1040 | cut -d' ' -f2)" = 0 ] || fail "the file dialog shows the read-only box"
echo "file dialog: filter \"binary file(*.bin)\", name \"*.bin\", no read-only box"
x 20 windowfocus --sync "$(x_window Open)"
x 20 type --delay 20 second.bin
click_child Open 1
probe wait-text "$caption" 1009 "1.24" 20000 >/dev/null || fail "the chosen image is not shown"
expect_control "$caption" 1001 '1 1 - "second.bin"'
grep -qF "FILE_PATH=$(windows_path "$dir/second.bin")" "Orvan Aulo FW Update Tool.ini" ||
  fail "the settings file does not name second.bin: $(cat "Orvan Aulo FW Update Tool.ini")"
# Written with CRLF line ends, as Windows programs write their settings: no LF without a CR.
if LC_ALL=C grep -q $'[^\r]$' "Orvan Aulo FW Update Tool.ini"; then
  fail "the settings file has a line without CRLF: $(od -c "Orvan Aulo FW Update Tool.ini")"
fi
echo "chosen in the file dialog: second.bin (Main 1.24), remembered in the settings file (CRLF)"

# ---- 4. Enter and Esc ----
step "Enter and Esc"
x 20 windowfocus --sync "$(x_window "$caption")"
# The focus goes from "Open" to the edit and back by keyboard, which makes "Open" the default
# button: Enter would press it if the dialog let Enter through.
x 10 key Tab shift+Tab
x 10 key Return
sleep 1.5
gone Open || fail "Enter pressed the focused \"Open\" button"
x 10 key Escape
sleep 1.5
# The dialog stays: its program runs and its window is on the screen (found by the caption the
# system keeps, so a moment's delay of the dialog's thread on a loaded machine does not count).
gui_runs || fail "Esc ended the program"
probe find "$caption" 0 >/dev/null || fail "Esc closed the dialog"
x 10 key space  # the keys do reach the dialog: a space presses the focused "Open"
probe find Open 10000 >/dev/null || fail "a space on \"Open\" brought up no file dialog"
x 10 key Escape  # cancels the file dialog
wait_for 10 "closing of the file dialog by Esc" gone Open
gui_runs || fail "the program ended with the file dialog"
probe find "$caption" 0 >/dev/null || fail "the dialog closed with the file dialog"
echo "Enter and Esc left the dialog open"

# ---- 5. close ----
step "close"
closing=$(now)
probe close "$caption" >/dev/null
gui_ended() { ! gui_runs; }
wait_for 20 "end of the program after Close" gui_ended
wait "$gui_pid" || true
gui_pid=""
echo "Close ended the program after $(since "$closing") s"
step "simulator's report"
stop_pid "$sim_pid"  # the simulator writes its report when it stops
sim_pid=""
"$check_report" report.json Main Sub GPS Sound ||
  { cat report.json; fail "the simulator did not get the image intact"; }
echo "dialog test: passed"
