#!/usr/bin/env bash
# The dialog end to end in a real X server (Xvfb with the openbox window manager), driven only
# by real pointer clicks (xdotool) at the centres of its controls, against the device simulator:
#   1. the settings file names a sample image; the simulator runs the image's own versions, so
#      only a ticked "FW Overwrite" makes the run send anything;
#   2. click "FW Overwrite", click "Start FW Update", wait for the message box, dismiss it; the
#      progress bar is then full, as after a completed update;
#   3. click "Open": the file dialog comes up; Esc closes it;
#   4. close the dialog (the window manager's Alt+F4): the program exits 0;
#   5. the simulator's report: Main, Sub, GPS and the sound data arrived whole and accepted.
# On failure: a screenshot of the screen, the programs' output and the step that failed.
#
# Usage: dialog_e2e.sh GUI DEVSIM FWIMAGE CHECK_REPORT [OUTPUT_DIR]
#   OUTPUT_DIR keeps the screenshots (default: the current directory).
set -euo pipefail

if [[ $# -lt 4 ]]; then
  echo "usage: dialog_e2e.sh GUI DEVSIM FWIMAGE CHECK_REPORT [OUTPUT_DIR]" >&2
  exit 2
fi
gui=$(realpath "$1")
devsim=$(realpath "$2")
fwimage=$(realpath "$3")
check_report=$(realpath "$4")
out_dir=$(realpath -m "${5:-.}")

# Always an X server of our own: the test neither shows windows on a desktop it runs from nor
# gets disturbed by a user's pointer there.
if [[ -z ${ORVAN_DIALOG_E2E_IN_X:-} ]]; then
  for tool in xvfb-run xauth openbox xdotool xprop import; do
    command -v "$tool" >/dev/null ||
      { echo "dialog_e2e: $tool is missing (scripts/install-deps.sh gui installs it)" >&2; exit 1; }
  done
  mkdir -p "$out_dir"
  export ORVAN_DIALOG_E2E_IN_X=1
  exec xvfb-run --auto-servernum --error-file="$out_dir/xvfb.log" \
    --server-args="-screen 0 1280x1024x24 -nolisten tcp" \
    bash "$0" "$gui" "$devsim" "$fwimage" "$check_report" "$out_dir"
fi

source "$(dirname "$0")/../../scripts/lib/simulator.sh"
unset QT_QPA_PLATFORM  # the test suite runs Qt offscreen; here it must use the X server

work=$(mktemp -d)
started=$(date +%s.%N)
openbox_pid=
gui_pid=
sim_pid=
window=
step_name="start"

elapsed() { awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%5.1f s", e - s }'; }
step() {
  step_name=$*
  echo "[$(elapsed)] $*"
}
stop_pid() {  # stops one process that this script started
  local pid=$1
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop_pid "$gui_pid"
  stop_simulator
  stop_pid "$openbox_pid"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "dialog_e2e: FAILED at \"$step_name\": $*" >&2
  mkdir -p "$out_dir"
  if import -window root "$out_dir/dialog_e2e-failure.png" 2>/dev/null; then
    echo "screenshot: $out_dir/dialog_e2e-failure.png" >&2
  fi
  echo "visible windows:" >&2
  for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    echo "  $id \"$(xdotool getwindowname "$id" 2>/dev/null)\"" >&2
  done
  for log in gui.out devsim.err openbox.log; do
    [[ -s $work/$log ]] || continue
    echo "--- $log (last 40 lines, without the beacon answers)" >&2
    grep -v "beacon answered" "$work/$log" | tail -n 40 >&2
  done
  exit 1
}

# wait_until SECONDS WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails with
# WHAT after SECONDS, or at once when the dialog's program has ended unexpectedly.
gui_may_end=
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null; do
    if [[ -n $gui_pid && -z $gui_may_end ]] && ! kill -0 "$gui_pid" 2>/dev/null; then
      fail "orvan-fwupdate-gui ended while waiting for $what"
    fi
    ((SECONDS < deadline)) || fail "no $what within $seconds s"
    sleep 0.1
  done
}

# The visible top-level window of the dialog's program whose name matches REGEX; its id
# printed, or a failure status.
find_window() {
  xdotool search --all --onlyvisible --pid "$gui_pid" --name "$1" 2>/dev/null | head -n 1 | grep .
}
window_gone() { ! find_window "$1" >/dev/null; }
gui_ended() { ! kill -0 "$gui_pid" 2>/dev/null; }

# Controls of dialog template 102 in dialog units (x y width height). The window is the
# template's 381 x 218 units, so a unit is width/381 by height/218 of its pixels.
declare -A control=(
  [open]="182 24 59 15"
  [start]="180 156 60 15"
  [overwrite]="307 160 54 9"
  [progress]="180 178 180 12"
)
width=0
height=0
# to_pixels X Y: prints the window's pixel at dialog units X, Y.
to_pixels() { echo "$(($1 * width / 381)) $(($2 * height / 218))"; }
centre_of() {
  local x y w h
  read -r x y w h <<<"${control[$1]}"
  # In half units, so that the centre of an odd size is not rounded away.
  echo "$(((2 * x + w) * width / 762)) $(((2 * y + h) * height / 436))"
}
click() {
  local x y
  read -r x y < <(centre_of "$1")
  xdotool mousemove --window "$window" "$x" "$y" click 1
}

# Pixels of the window as "(R,G,B)" lines: pixels X Y W H.
pixels() {
  import -window "$window" -crop "$3x$4+$1+$2" -depth 8 txt:- 2>/dev/null |
    awk '/^[0-9]/ { print $2 }'
}
# A button looks enabled when its text is drawn dark: a disabled one draws it in light grey.
looks_enabled() {
  local x y w h darkest
  read -r x y w h <<<"${control[$1]}"
  read -r x y < <(to_pixels $((x + w / 4)) $((y + 4)))
  read -r w h < <(to_pixels $((w / 2)) $((h - 8)))
  darkest=$(pixels "$x" "$y" "$w" "$h" |
    awk -F '[(,]' '{ if (NR == 1 || $2 < m) m = $2 } END { print m + 0 }')
  ((darkest < 96))
}
looks_disabled() { ! looks_enabled "$1"; }
# The colour at the filled end of the progress bar: a few units inside its right end.
bar_end_colour() {
  local x y w h
  read -r x y w h <<<"${control[progress]}"
  read -r x y < <(to_pixels $((x + w - 5)) $((y + h / 2)))
  pixels "$x" "$y" 1 1
}

step "openbox on $DISPLAY"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
openbox_pid=$!
wait_until 10 "window manager" bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

step "sample image and simulator (reporting the image's own versions)"
"$fwimage" sample -o "$work/sample.bin" --main-version 123 --sub-version 45 --gps-version 7 \
  --sound-version 2 >"$work/fwimage.out" 2>&1 || fail "$(cat "$work/fwimage.out")"
start_simulator "$devsim" "$work" --expect-image "$work/sample.bin" --report "$work/report.json" \
  --main-version 123 --sub-version 45 --gps-version 7 --sound-version 2 --verbose ||
  fail "the simulator did not start"
printf '[latest_file]\nFILE_PATH=%s\nFILE_NAME=sample.bin\n' "$work/sample.bin" \
  >"$work/Orvan Aulo FW Update Tool.ini"

step "orvan-fwupdate-gui --port $port"
(cd "$work" && exec "$gui" --port "$port") >"$work/gui.out" 2>&1 &
gui_pid=$!
wait_until 30 "dialog window" find_window '^Orvan Aulo FW Update Tool v1\.02$'
window=$(find_window '^Orvan Aulo FW Update Tool v1\.02$')
eval "$(xdotool getwindowgeometry --shell "$window")"
width=$WIDTH
height=$HEIGHT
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
wait_until 120 "message box" find_window '^orvan-fwupdate-gui$'
box=$(find_window '^orvan-fwupdate-gui$')
import -window root "$out_dir/dialog_e2e-message.png" 2>/dev/null || true
grep -q 'command "KSU"' "$work/devsim.err" ||
  fail "the run sent no Main section: the tick of \"FW Overwrite\" did not take"

step "dismiss the message box"
xdotool windowactivate --sync "$box" key Return
wait_until 10 "closing of the message box" window_gone '^orvan-fwupdate-gui$'
wait_until 30 "controls enabled after the run" looks_enabled start
bar_after=$(bar_end_colour)
[[ $bar_after != "$bar_before" ]] ||
  fail "the progress bar is not full ($bar_after at its end, as before the run): not completed"

step "click \"Open\""
wait_until 10 "enabled \"Open\"" looks_enabled open
click open
wait_until 30 "file dialog" find_window '^Open$'
xdotool windowactivate --sync "$(find_window '^Open$')" key Escape
wait_until 10 "closing of the file dialog" window_gone '^Open$'

step "close the dialog (Alt+F4)"
gui_may_end=1
xdotool windowactivate --sync "$window" key alt+F4
wait_until 15 "end of orvan-fwupdate-gui" gui_ended
gui_status=0
wait "$gui_pid" || gui_status=$?
gui_pid=
((gui_status == 0)) || fail "orvan-fwupdate-gui exited with $gui_status"

step "simulator's report"
stop_simulator  # the simulator writes its report when it stops
sim_pid=
"$check_report" "$work/report.json" Main Sub GPS Sound ||
  fail "the device did not receive every part whole: $(cat "$work/report.json")"
step "passed"
