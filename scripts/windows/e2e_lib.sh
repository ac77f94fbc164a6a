# What the Windows dialog's end-to-end scripts share (sourced, not run): the programs of the
# Windows build, the probe that reads the dialog's controls, times, bounded waits, what a
# failure shows, and the Linux device simulator linked as a COM port.
# Every wait has a bound: each probe and xdotool call runs under `timeout`, each loop has a
# deadline, and the whole script has an overall limit. A step that gives up says what it saw:
# the windows on the screen, the probe's last output, the programs' logs, and a screenshot in
# the output folder (kept after the run).
# shellcheck shell=bash disable=SC2034  # the variables set here are the scripts'
# shellcheck source=../lib/bounds.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/bounds.sh"

# e2e_begin NAME WINE WIN_BUILD DEVSIM CHECK_REPORT WORK_DIR COM_LINK: sets those (wine,
# win_build, devsim, check_report, work, com_link) and the paths of the Windows programs, and
# makes $WORK_DIR/NAME the current folder and $dir. The output folder ($out_dir) is
# $ORVAN_E2E_OUTPUT or $WORK_DIR/output.
e2e_begin() {
  e2e_name=$1
  wine=$2 win_build=$3 devsim=$4 check_report=$5 work=$6 com_link=$7
  sim_pid=""
  caption="Orvan Aulo FW Update Tool v1.02"
  box_caption=orvan-fwupdate-gui  # message boxes: the program's name without ".exe"
  gui="$win_build/win32/orvan-fwupdate-gui.exe"
  probe_exe="$win_build/tests/orvan-dialog-probe.exe"
  fwimage="$win_build/tools/orvan-fwimage.exe"
  dir="$work/$1"
  out_dir=${ORVAN_E2E_OUTPUT:-$work/output}
  fail_logs=""  # the scripts' own logs in $dir that a failure shows
  step_name="start"
  mkdir -p "$dir" "$out_dir"
  cd "$dir" || exit 1
  : >"$dir/probe.out"
  # A command that fails unexpectedly fails the step with its report too, not silently.
  set -E
  trap 'fail "a command failed (exit $?): $BASH_COMMAND"' ERR
}

now() { date +%s.%N; }
since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.2f", e - s }'; }
step() { step_name=$*; }

# probe COMMAND ARGS...: orvan-dialog-probe.exe, its output printed (and kept in probe.out for a
# failure's report). The probe bounds its own waits (the MS argument of find and wait-text, 30 s
# to find the window otherwise) and gives up 10 s after them; `timeout` also covers Wine's
# start of the program on a loaded machine.
# Wine's services may keep a program's output open after it ends: no pipes, files only.
probe() {
  local status=0 wait_ms=30000
  case "$1" in
    find) wait_ms=${3:-30000} ;;
    wait-text) wait_ms=$((30000 + ${5:-30000})) ;;
    list) wait_ms=0 ;;
  esac
  {
    echo "\$ probe $*"
    timeout -k 5 $((wait_ms / 1000 + 60)) "$wine" "$probe_exe" "$@" >"$dir/probe.now" 2>&1 ||
      status=$?
    tr -d '\r' <"$dir/probe.now"
    echo "(exit $status)"
  } >>"$dir/probe.out"
  tr -d '\r' <"$dir/probe.now"
  return "$status"
}

# x TIMEOUT XDOTOOL-ARGS...: one xdotool call, bounded (--sync waits for the X server's answer).
x() {
  local seconds=$1
  shift
  timeout -k 2 "$seconds" xdotool "$@"
}
x_window() { x 10 search --onlyvisible --name "^$1\$" | head -n 1; }

fail() {
  trap - ERR
  echo "$e2e_name: FAILED at \"$step_name\": $*" >&2
  local shot="$out_dir/$e2e_name-failure.png" log
  if timeout 30 import -window root "$shot" 2>/dev/null; then
    echo "screenshot: $shot" >&2
  fi
  echo "--- windows (probe list: handle, process, visible, class, caption)" >&2
  timeout -k 5 60 "$wine" "$probe_exe" list >"$dir/windows.now" 2>&1 || true
  tr -d '\r' <"$dir/windows.now" | awk '$3 == 1' >&2
  echo "--- Wine programs of this prefix (pid, seconds running, threads, command, folder; a" \
    "second set of services.exe, explorer.exe, ...: a second Wine session)" >&2
  for pid in $(pgrep -f '\.exe|wineserver'); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      echo "  $(ps -o pid=,etimes=,nlwp=,args= -p "$pid") $(readlink "/proc/$pid/cwd")" >&2
  done
  echo "  the prefix names the server folder $(cat "$WINEPREFIX/wineserver" 2>/dev/null)" >&2
  echo "--- X windows (visible)" >&2
  for id in $(x 10 search --onlyvisible --name '.' 2>/dev/null); do
    echo "  $id \"$(x 5 getwindowname "$id" 2>/dev/null)\"" >&2
  done
  echo "--- probe's last calls" >&2
  tail -n 30 "$dir/probe.out" >&2
  for log in $fail_logs sim.err ser2net.log; do
    [ -s "$dir/$log" ] || continue
    echo "--- $log (last 30 lines, without the beacon answers)" >&2
    tr -d '\r' <"$dir/$log" | grep -v "beacon answered" | tail -n 30 >&2
  done
  cp "$dir"/*.log "$dir"/*.out "$dir"/*.err "$out_dir/" 2>/dev/null || true
  cp "$dir/windows.now" "$out_dir/$e2e_name-windows.txt" 2>/dev/null || true
  exit 1
}

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every 0.2 s until it succeeds; fails with WHAT
# after SECONDS.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null; do
    ((SECONDS < deadline)) || fail "no $what within $seconds s"
    sleep 0.2
  done
}

# script_limit SECONDS: the script fails (with the report of a step that gives up) once it has
# run SECONDS.
script_limit() { overall_limit "$1" fail "over the overall limit of $1 s"; }

windows_path() { echo "Z:${1//\//\\}"; }

# start_linked_simulator ARGS...: orvan-devsim with ARGS, its port linked as $com_link (which
# Wine serves as COM7), its output in sim.out and sim.err; sets sim_pid.
start_linked_simulator() {
  rm -f "$com_link"
  "$devsim" "$@" --link "$com_link" >sim.out 2>sim.err &
  sim_pid=$!
  wait_for 30 "link $com_link from the simulator" test -L "$com_link"
}
