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

if [[ $# -lt 4 ]]; then
  echo "usage: dialogs_side_by_side_e2e.sh GUI DEVSIM FWIMAGE CHECK_REPORT [OUTPUT_DIR]" >&2
  exit 2
fi
gui=$(realpath "$1")
devsim=$(realpath "$2")
fwimage=$(realpath "$3")
check_report=$(realpath "$4")
out_dir=$(realpath -m "${5:-.}")

if [[ -z ${ORVAN_DIALOG_E2E_IN_X:-} ]]; then
  for tool in xvfb-run xauth openbox xdotool xprop import; do
    command -v "$tool" >/dev/null ||
      { echo "dialogs_side_by_side_e2e: $tool is missing (scripts/install-deps.sh gui installs it)" >&2; exit 1; }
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
first_pid=
second_pid=
window=
width=0
height=0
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
  stop_pid "$first_pid"
  stop_pid "$second_pid"
  stop_simulator
  stop_pid "$openbox_pid"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "dialogs_side_by_side_e2e: FAILED at \"$step_name\": $*" >&2
  mkdir -p "$out_dir"
  if import -window root "$out_dir/side_by_side-failure.png" 2>/dev/null; then
    echo "screenshot: $out_dir/side_by_side-failure.png" >&2
  fi
  for log in first.out second.out devsim.err openbox.log; do
    [[ -s $work/$log ]] || continue
    echo "--- $log (last 40 lines, without the beacon answers)" >&2
    grep -v "beacon answered" "$work/$log" | tail -n 40 >&2
  done
  exit 1
}

# wait_until SECONDS WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails with
# WHAT after SECONDS, or at once when a dialog's program has ended unexpectedly.
gui_may_end=
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null; do
    if [[ -z $gui_may_end ]]; then
      for pid in $first_pid $second_pid; do
        kill -0 "$pid" 2>/dev/null || fail "a dialog's program ended while waiting for $what"
      done
    fi
    ((SECONDS < deadline)) || fail "no $what within $seconds s"
    sleep 0.1
  done
}

# find_window PID REGEX: the visible top-level window of that program whose name matches.
find_window() {
  xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -n 1 | grep .
}
window_gone() { ! find_window "$1" "$2" >/dev/null; }
ended() { ! kill -0 "$1" 2>/dev/null; }

# Controls of dialog template 102 in dialog units (x y width height); a unit is width/381 by
# height/218 of the window's pixels.
declare -A control=(
  [start]="180 156 60 15"
  [progress]="180 178 180 12"
)
caption='^Orvan Aulo FW Update Tool v1\.02$'
# use_window PID: later clicks and looks go to the dialog of that program.
use_window() {
  window=$(find_window "$1" "$caption")
  eval "$(xdotool getwindowgeometry --shell "$window")"
  width=$WIDTH
  height=$HEIGHT
}
to_pixels() { echo "$(($1 * width / 381)) $(($2 * height / 218))"; }
click() {
  local x y w h
  read -r x y w h <<<"${control[$1]}"
  xdotool mousemove --window "$window" $(((2 * x + w) * width / 762)) \
    $(((2 * y + h) * height / 436)) click 1
}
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
bar_end_colour() {
  local x y w h
  read -r x y w h <<<"${control[progress]}"
  read -r x y < <(to_pixels $((x + w - 5)) $((y + h / 2)))
  pixels "$x" "$y" 1 1
}
run_talked() { grep -q 'command "KSU"' "$work/devsim.err"; }
box_of_second() { find_window "$second_pid" '^orvan-fwupdate-gui$'; }
run_began() { run_talked || box_of_second; }

step "openbox on $DISPLAY"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
openbox_pid=$!
wait_until 10 "window manager" bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

step "sample image and simulator (older versions than the image's)"
"$fwimage" sample -o "$work/sample.bin" --main-version 123 --sub-version 45 --gps-version 7 \
  --sound-version 2 >"$work/fwimage.out" 2>&1 || fail "$(cat "$work/fwimage.out")"
start_simulator "$devsim" "$work" --expect-image "$work/sample.bin" --report "$work/report.json" \
  --main-version 100 --sub-version 40 --gps-version 6 --sound-version 1 --verbose ||
  fail "the simulator did not start"

# start_dialog NAME: a dialog on the simulator's port in a folder of its own; sets dialog_pid.
start_dialog() {
  mkdir -p "$work/$1"
  printf '[latest_file]\nFILE_PATH=%s\nFILE_NAME=sample.bin\n' "$work/sample.bin" \
    >"$work/$1/Orvan Aulo FW Update Tool.ini"
  (cd "$work/$1" && exec "$gui" --port "$port") >"$work/$1.out" 2>&1 &
  dialog_pid=$!
}

step "two dialogs on $port"
start_dialog first
first_pid=$dialog_pid
wait_until 30 "first dialog's window" find_window "$first_pid" "$caption"
xdotool windowmove --sync "$(find_window "$first_pid" "$caption")" 0 0
start_dialog second
second_pid=$dialog_pid
wait_until 30 "second dialog's window" find_window "$second_pid" "$caption"
xdotool windowmove --sync "$(find_window "$second_pid" "$caption")" 0 512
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
box=$(box_of_second)
import -window root "$out_dir/side_by_side-message.png" 2>/dev/null || true

step "dismiss the message box"
xdotool windowactivate --sync "$box" key Return
wait_until 10 "closing of the message box" window_gone "$second_pid" '^orvan-fwupdate-gui$'
wait_until 30 "controls enabled after the run" looks_enabled start
bar_after=$(bar_end_colour)
[[ $bar_after != "$bar_before" ]] ||
  fail "the progress bar is not full ($bar_after at its end, as before the run): not completed"

step "close both dialogs (Alt+F4)"
gui_may_end=1
for pid in "$second_pid" "$first_pid"; do
  xdotool windowactivate --sync "$(find_window "$pid" "$caption")" key alt+F4
  wait_until 15 "end of orvan-fwupdate-gui ($pid)" ended "$pid"
  status=0
  wait "$pid" || status=$?
  ((status == 0)) || fail "orvan-fwupdate-gui ($pid) exited with $status"
done
first_pid=
second_pid=

step "simulator's report"
stop_simulator  # the simulator writes its report when it stops
sim_pid=
"$check_report" "$work/report.json" Main Sub GPS Sound ||
  fail "the device did not receive every part whole: $(cat "$work/report.json")"
step "passed"
