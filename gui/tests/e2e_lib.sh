# What the dialog's end-to-end scripts share (sourced, not run): an X server of their own with
# a window manager, steps with their times, waits with deadlines, dialogs started on the
# simulator and closed, and the dialog's controls clicked and looked at where dialog template
# 102 puts them.
#
# Every wait has a bound: the waits have deadlines, each X call runs under `timeout`, and the
# whole script has an overall limit (below CTest's 300 s, so that it is the script that reports
# what it saw).
#
# A script sources this file and calls e2e_begin before anything else.

# shellcheck shell=bash source=../../scripts/lib/simulator.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/simulator.sh"
# shellcheck source=../../scripts/lib/ser2net.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/ser2net.sh"

# e2e_begin NAME SHOT_PREFIX GUI DEVSIM FWIMAGE CHECK_REPORT [OUTPUT_DIR]: NAME is the
# script's name in messages, SHOT_PREFIX the start of its screenshots' names; sets gui, devsim,
# fwimage, check_report and out_dir (which keeps the screenshots; default: the current
# directory) from the script's arguments that follow.
# Always in an X server of our own: the script runs itself again under xvfb-run, so it neither
# shows windows on a desktop it runs from nor gets disturbed by a user's pointer there. The
# server has no auto-repeat (-r): a key release that comes late on a loaded machine must not
# press a key twice.
e2e_begin() {
  e2e_name=$1
  shot_prefix=$2
  shift 2
  if [[ $# -lt 4 ]]; then
    echo "usage: $(basename "$0") GUI DEVSIM FWIMAGE CHECK_REPORT [OUTPUT_DIR]" >&2
    exit 2
  fi
  gui=$(realpath "$1")
  devsim=$(realpath "$2")
  fwimage=$(realpath "$3")
  check_report=$(realpath "$4")
  out_dir=$(realpath -m "${5:-.}")

  if [[ -z ${ORVAN_DIALOG_E2E_IN_X:-} ]]; then
    local tool
    for tool in xvfb-run xauth openbox xdotool xprop import; do
      command -v "$tool" >/dev/null ||
        { echo "$e2e_name: $tool is missing (scripts/install-deps.sh gui installs it)" >&2; exit 1; }
    done
    mkdir -p "$out_dir"
    export ORVAN_DIALOG_E2E_IN_X=1
    exec timeout -k 10 290 xvfb-run --auto-servernum --error-file="$out_dir/xvfb.log" \
      --server-args="-screen 0 1280x1024x24 -nolisten tcp -r" \
      bash "$0" "$gui" "$devsim" "$fwimage" "$check_report" "$out_dir"
  fi

  unset QT_QPA_PLATFORM  # the test suite runs Qt offscreen; here it must use the X server
  work=$(mktemp -d)
  started=$(date +%s.%N)
  trap cleanup EXIT
  overall_limit 240 fail "over the overall limit of 240 s"
  # A command that fails unexpectedly fails the step with its report too, not silently.
  set -E
  trap 'fail "a command failed (exit $?): $BASH_COMMAND"' ERR
}

# The X programs, each call bounded (an X server that stopped answering must not hold the test
# until CTest kills it without a word).
xdotool() { timeout -k 2 20 xdotool "$@"; }
import() { timeout -k 2 30 import "$@"; }

openbox_pid=
dialog_pids=  # the dialogs' programs that run, separated by spaces
dialog_logs=  # their output files in $work
gui_may_end=  # set once the dialogs are being closed
step_name="start"
caption='^Orvan Aulo FW Update Tool v1\.02$'
box_caption='^orvan-fwupdate-gui$'

elapsed() { awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%5.1f s", e - s }'; }
step() {
  step_name=$*
  echo "[$(elapsed)] $*"
}
cleanup() {
  local pid
  stop_overall_limit
  for pid in $dialog_pids; do
    stop_pid "$pid"
  done
  stop_ser2net
  stop_simulator
  stop_pid "$openbox_pid"
  rm -rf "$work"
}

fail() {
  trap - ERR
  echo "$e2e_name: FAILED at \"$step_name\": $*" >&2
  mkdir -p "$out_dir"
  if import -window root "$out_dir/$shot_prefix-failure.png" 2>/dev/null; then
    echo "screenshot: $out_dir/$shot_prefix-failure.png" >&2
  fi
  echo "visible windows:" >&2
  for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    echo "  $id \"$(xdotool getwindowname "$id" 2>/dev/null)\"" >&2
  done
  for log in $dialog_logs devsim.err ser2net.log openbox.log; do
    [[ -s $work/$log ]] || continue
    echo "--- $log (last 40 lines, without the beacon answers)" >&2
    grep -v "beacon answered" "$work/$log" | tail -n 40 >&2
  done
  exit 1
}

# wait_until SECONDS WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails with
# WHAT after SECONDS, or at once when a dialog's program has ended unexpectedly.
wait_until() {
  local seconds=$1 what=$2 pid
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null; do
    if [[ -z $gui_may_end ]]; then
      for pid in $dialog_pids; do
        kill -0 "$pid" 2>/dev/null || fail "orvan-fwupdate-gui ($pid) ended while waiting for $what"
      done
    fi
    ((SECONDS < deadline)) || fail "no $what within $seconds s"
    sleep 0.1
  done
}

# find_window PID REGEX: the visible top-level window of that program whose name matches; its
# id printed, or a failure status.
find_window() {
  xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -n 1 | grep .
}
window_gone() { ! find_window "$1" "$2" >/dev/null; }
# await_window SECONDS WHAT PID REGEX: waits for that window (it may be missing for a moment,
# as when a dialog over it has just closed); sets found_window to its id.
await_window() {
  local seconds=$1 what=$2 pid=$3 regex=$4
  local deadline=$((SECONDS + seconds))
  until found_window=$(find_window "$pid" "$regex"); do
    ((SECONDS < deadline)) || fail "no $what within $seconds s"
    sleep 0.1
  done
}
ended() { ! kill -0 "$1" 2>/dev/null; }

start_window_manager() {
  step "openbox on $DISPLAY"
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  openbox_pid=$!
  wait_until 10 "window manager" bash -c 'timeout 10 xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
}

# make_sample_image: $work/sample.bin, Main 1.23, Sub 0.45, GPS 0.07, sound data 2.
make_sample_image() {
  "$fwimage" sample -o "$work/sample.bin" --main-version 123 --sub-version 45 --gps-version 7 \
    --sound-version 2 >"$work/fwimage.out" 2>&1 || fail "$(cat "$work/fwimage.out")"
}

# start_dialog NAME: a dialog on the simulator's port in a folder of its own, whose settings
# name the sample image; sets dialog_pid.
start_dialog() {
  mkdir -p "$work/$1"
  printf '[latest_file]\nFILE_PATH=%s\nFILE_NAME=sample.bin\n' "$work/sample.bin" \
    >"$work/$1/Orvan Aulo FW Update Tool.ini"
  (cd "$work/$1" && exec "$gui" --port "$port") >"$work/$1.out" 2>&1 &
  dialog_pid=$!
  dialog_pids+=" $dialog_pid"
  dialog_logs+=" $1.out"
}

# close_dialog PID: closes that dialog as a user does (the window manager's Alt+F4); its
# program must exit 0.
close_dialog() {
  local pid=$1 status=0 kept='' other
  gui_may_end=1
  await_window 10 "window of orvan-fwupdate-gui ($pid) to close" "$pid" "$caption"
  xdotool windowactivate --sync "$found_window" key alt+F4
  wait_until 15 "end of orvan-fwupdate-gui ($pid)" ended "$pid"
  wait "$pid" || status=$?
  for other in $dialog_pids; do
    [[ $other == "$pid" ]] || kept+=" $other"
  done
  dialog_pids=$kept
  ((status == 0)) || fail "orvan-fwupdate-gui ($pid) exited with $status"
}

# Controls of dialog template 102 in dialog units (x y width height). The window is the
# template's 381 x 218 units, so a unit is width/381 by height/218 of its pixels.
declare -A control=(
  [open]="182 24 59 15"
  [start]="180 156 60 15"
  [overwrite]="307 160 54 9"
  [progress]="180 178 180 12"
)
window=
width=0
height=0
# use_window PID: later clicks and looks go to the dialog of that program.
use_window() {
  await_window 10 "dialog window" "$1" "$caption"
  window=$found_window
  eval "$(xdotool getwindowgeometry --shell "$window")"
  width=$WIDTH
  height=$HEIGHT
}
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

# close_offered: whether the dialog's window offers the window manager's Close: its
# _MOTIF_WM_HINTS name the functions (flag 1) with Close (0x20) or all (1) among them, or name
# none (all then).
close_offered() {
  local flags functions
  read -r flags functions < <(xprop -id "$window" _MOTIF_WM_HINTS 2>/dev/null |
    sed -n 's/.*= *\([^,]*\), *\([^,]*\).*/\1 \2/p') || return 0
  [[ -n $flags ]] || return 0
  (((flags & 1) == 0 || (functions & 0x21) != 0))
}
close_withdrawn() { ! close_offered; }

# dismiss_box PID BOX BAR_BEFORE: dismisses the run's message box BOX of that program's dialog
# (the current window); the run must have completed: the controls come back and the progress
# bar's end has changed from BAR_BEFORE, its colour before the run, to full.
dismiss_box() {
  local pid=$1 box=$2 bar_before=$3 bar_after
  step "dismiss the message box"
  xdotool windowactivate --sync "$box" key Return
  wait_until 10 "closing of the message box" window_gone "$pid" "$box_caption"
  wait_until 30 "controls enabled after the run" looks_enabled start
  bar_after=$(bar_end_colour)
  [[ $bar_after != "$bar_before" ]] ||
    fail "the progress bar is not full ($bar_after at its end, as before the run): not completed"
}

# serve_remotely_if_asked: with ORVAN_E2E_REMOTE=1 the dialogs reach the simulator as a remote
# port, through the real ser2net (rfc2217://127.0.0.1:PORT): port names that from now on.
serve_remotely_if_asked() {
  [[ ${ORVAN_E2E_REMOTE:-} == 1 ]] || return 0
  step "ser2net serving $port over RFC 2217"
  start_ser2net "$port" "$work" || fail "ser2net did not start"
  port=$remote_port
}

# check_report_whole: stops the simulator, which then writes its report: Main, Sub, GPS and
# the sound data must have arrived whole and accepted.
check_report_whole() {
  step "simulator's report"
  stop_ser2net
  stop_simulator
  sim_pid=
  "$check_report" "$work/report.json" Main Sub GPS Sound ||
    fail "the device did not receive every part whole: $(cat "$work/report.json")"
  step "passed"
}
