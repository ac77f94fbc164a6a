#!/usr/bin/env bash
# The Windows dialog's detection over the network, through the real ser2net with its chardelay
# on (ser2net's default) and off: orvan-fwupdate-gui.exe on rfc2217://127.0.0.1:PORT shows
# "Device detected!" and keeps showing it for ORVAN_DETECTION_SECONDS (20 by default), looked
# at again and again by orvan-dialog-probe.exe, while the paced simulator is asked for its
# versions once (its log); the simulator stopped, the dialog shows "Detecting device..".
# Called by scripts/test-windows.sh with WINEPREFIX and DISPLAY set and the Wine server running.
# Usage: remote_detection_e2e.sh WINE WIN_BUILD DEVSIM CHECK_REPORT WORK_DIR COM_LINK
set -euo pipefail
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"
# shellcheck source=../lib/ser2net.sh
source "$(dirname "$0")/../lib/ser2net.sh"
e2e_begin remote_detection "$@"
seconds=${ORVAN_DETECTION_SECONDS:-20}

fail() {
  echo "remote detection test: $*" >&2
  for log in gui.log ser2net.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tr -d '\r' <"$log" | tail -n 20 >&2; }
  done
  [ -s sim.err ] && { echo "--- sim.err" >&2; grep -v "beacon answered" sim.err | tail -n 20 >&2; }
  exit 1
}
gui_pid=""
cleanup_detection() {
  [ -n "$gui_pid" ] && kill "$gui_pid" 2>/dev/null || true
  stop_ser2net
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup_detection EXIT
gone() { ! probe find "$1" 0 >/dev/null; }  # no visible window has this caption
status_text() { probe state "$caption" | awk '$1 == 1023 { sub(/^[^"]*/, ""); print }'; }

for chardelay in true false; do
  "$devsim" --pace --verbose >sim.out 2>sim.err &
  sim_pid=$!
  pty=""
  for _ in $(seq 50); do
    pty=$(head -n 1 sim.out 2>/dev/null || true)
    [ -n "$pty" ] && break
    sleep 0.1
  done
  [ -n "$pty" ] || fail "the simulator printed no pseudo-terminal"
  start_ser2net "$pty" "$dir" "$chardelay" || fail "ser2net did not start"

  "$wine" "$gui" --port "$remote_port" >gui.log 2>&1 &
  gui_pid=$!
  probe find "$caption" 60000 >/dev/null || fail "no window \"$caption\""
  probe wait-text "$caption" 1023 "Device detected!" 60000 >/dev/null ||
    fail "chardelay $chardelay: no \"Device detected!\""
  looks=0
  other=""
  end=$((SECONDS + seconds))
  while ((SECONDS < end)); do
    # A look the probe could not take (a loaded machine) is no look; any text it read counts.
    text=$(status_text || true)
    [ -n "$text" ] || continue
    looks=$((looks + 1))
    [ "$text" = '"Device detected!"' ] || other+=" $text"
  done
  ((looks >= 5)) || fail "chardelay $chardelay: only $looks looks at the status in $seconds s"
  queries=$(grep -c 'command "KNV"' sim.err || true)
  [ -z "$other" ] || fail "chardelay $chardelay: the status went to$other within $seconds s"
  [ "$queries" -eq 1 ] ||
    fail "chardelay $chardelay: the device was asked for its versions $queries times in $seconds s"
  echo "chardelay $chardelay: \"Device detected!\" at all $looks looks over $seconds s;" \
    "1 version query"

  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  probe wait-text "$caption" 1023 "Detecting device.." 30000 >/dev/null ||
    fail "chardelay $chardelay: the simulator's end went unnoticed"
  probe close "$caption" >/dev/null || true
  for _ in $(seq 100); do kill -0 "$gui_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$gui_pid" 2>/dev/null && fail "the dialog did not close"
  wait "$gui_pid" 2>/dev/null || true
  gui_pid=""
  # The next dialog's window must not be taken for this one's.
  for _ in $(seq 100); do gone "$caption" && break; sleep 0.1; done
  gone "$caption" || fail "the dialog's window stayed after its program ended"
  stop_ser2net
done
