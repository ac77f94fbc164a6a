# What the Windows dialog's end-to-end scripts share (sourced, not run): the programs of the
# Windows build, the probe that reads the dialog's controls, times, and the Linux device
# simulator linked as a COM port.
# shellcheck shell=bash disable=SC2034  # the variables set here are the scripts'

# e2e_begin NAME WINE WIN_BUILD DEVSIM CHECK_REPORT WORK_DIR COM_LINK: sets those (wine,
# win_build, devsim, check_report, work, com_link) and the paths of the Windows programs, and
# makes $WORK_DIR/NAME the current folder and $dir.
e2e_begin() {
  wine=$2 win_build=$3 devsim=$4 check_report=$5 work=$6 com_link=$7
  sim_pid=""
  caption="Orvan Aulo FW Update Tool v1.02"
  box_caption=orvan-fwupdate-gui  # message boxes: the program's name without ".exe"
  gui="$win_build/win32/orvan-fwupdate-gui.exe"
  probe_exe="$win_build/tests/orvan-dialog-probe.exe"
  fwimage="$win_build/tools/orvan-fwimage.exe"
  dir="$work/$1"
  mkdir -p "$dir"
  cd "$dir" || exit 1
}

now() { date +%s.%N; }
since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.2f", e - s }'; }
# Wine's services may keep a program's output open after it ends: no pipes, files only.
probe() {
  local status=0
  "$wine" "$probe_exe" "$@" >"$dir/probe.out" 2>&1 || status=$?
  tr -d '\r' <"$dir/probe.out"
  return "$status"
}
windows_path() { echo "Z:${1//\//\\}"; }

# start_linked_simulator ARGS...: orvan-devsim with ARGS, its port linked as $com_link (which
# Wine serves as COM7), its output in sim.out and sim.err; sets sim_pid.
start_linked_simulator() {
  rm -f "$com_link"
  "$devsim" "$@" --link "$com_link" >sim.out 2>sim.err &
  sim_pid=$!
  for _ in $(seq 50); do [ -L "$com_link" ] && break; sleep 0.1; done
  [ -L "$com_link" ] || fail "the simulator did not link $com_link"
}
