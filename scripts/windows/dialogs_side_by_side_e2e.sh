#!/usr/bin/env bash
# End to end: two orvan-fwupdate-gui.exe open on one device (COM7, the Linux device simulator)
# under Wine, as a second double-click makes them. Each dialog's detection keeps the port for
# a moment every 200 ms, so the other one's Start meets the port in use now and then:
#   1. two dialogs on --port COM7, each showing "Device detected!" once it has read the device;
#   2. a real click on "Start FW Update" of the second one (the one in front; again if the
#      click came while a version query of its detection had the button disabled): its box
#      says "Update completed!";
#   3. both dialogs close; the simulator's report has every section and the sound data.
# Called by scripts/test-windows.sh with WINEPREFIX and DISPLAY set and the Wine server running.
# Usage: dialogs_side_by_side_e2e.sh WINE WIN_BUILD DEVSIM CHECK_REPORT WORK_DIR COM_LINK
set -euo pipefail
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin side_by_side "$@"
fail_logs="first.log second.log"
script_limit 300

dialogs_shown() { x 10 search --onlyvisible --name "^$caption\$" 2>/dev/null | wc -l; }
two_dialogs_shown() { [ "$(dialogs_shown)" -ge 2 ]; }

cp "$work/image.bin" image.bin
first_pid="" second_pid=""
cleanup_dialogs() {
  stop_overall_limit
  for pid in $first_pid $second_pid; do stop_pid "$pid"; done
  stop_pid "$sim_pid"
}
trap cleanup_dialogs EXIT
# Every version older than the image's (GPS 0.07), so the run sends all four parts whatever
# the second dialog's detection read just before the click.
start_linked_simulator --main-version 100 --sub-version 40 --gps-version 6 \
  --expect-image image.bin --report report.json --verbose
printf '[latest_file]\r\nFILE_PATH=%s\r\nFILE_NAME=image.bin\r\n' "$(windows_path "$dir/image.bin")" \
  >"Orvan Aulo FW Update Tool.ini"

# ---- 1. two dialogs ----
step "two dialogs"
"$wine" "$gui" --port COM7 >first.log 2>&1 &
first_pid=$!
probe wait-text "$caption" 1023 "Device detected!" 60000 >/dev/null ||
  fail "the first dialog shows no \"Device detected!\""
"$wine" "$gui" --port COM7 >second.log 2>&1 &
second_pid=$!
wait_for 30 "second dialog on the screen" two_dialogs_shown
# The second window opens in front: the probe finds it first, and the clicks reach it.
client=$(probe find "$caption" 0) || fail "no dialog"
probe wait-text "$caption" 1023 "Device detected!" 60000 >/dev/null ||
  fail "the second dialog shows no \"Device detected!\""
echo "two dialogs on COM7; the second one's client area: $client"

# ---- 2. Start in the second ----
step "Start in the second dialog"
start_centre() {
  awk -v c="$client" 'BEGIN { split(c, a, " ")
    printf "%d %d\n", a[1] + (180 + 30) * a[3] / 381, a[2] + (156 + 7.5) * a[4] / 218 }'
}
run_began() { grep -q 'command "KSU"' sim.err || probe find "$box_caption" 0 >/dev/null; }
start_enabled() { [ "$(probe state "$caption" | awk '$1 == 1002 { print $3 }')" = 1 ]; }
started=$(now)
for attempt in 1 2 3 4 5; do
  deadline=$((SECONDS + 30))
  until start_enabled || ((SECONDS > deadline)); do sleep 0.2; done
  read -r x y < <(start_centre)
  x 10 mousemove "$x" "$y" click 1
  # The run talks within its wait for the port (2 s) and a search, or ends with its box.
  deadline=$((SECONDS + 10))
  until run_began || ((SECONDS > deadline)); do sleep 0.2; done
  run_began && break
  echo "the click (attempt $attempt) started no run: again"
done
run_began || fail "five clicks on \"Start FW Update\" started no run"
probe find "$box_caption" 120000 >/dev/null || fail "no message box after the update"
box=$(probe box "$box_caption") || fail "the box could not be read"
echo "the second dialog's run: $(since "$started") s; box: $box"
[ "$box" = "Update completed!" ] || fail "the box does not say \"Update completed!\""
read -r x y < <(probe centre "$box_caption" 1) || fail "no OK in the box"
x 10 mousemove "$x" "$y" click 1

# ---- 3. close both ----
step "close both"
# Close is refused until the run has ended (its closing version query follows the box): the
# front dialog is asked again until both programs have ended.
alive() { for pid in $first_pid $second_pid; do kill -0 "$pid" 2>/dev/null && return 0; done; return 1; }
deadline=$((SECONDS + 60))
while alive && ((SECONDS < deadline)); do
  probe close "$caption" >/dev/null || true
  sleep 1
done
alive && fail "the dialogs did not end after Close"
wait "$first_pid" "$second_pid" || true
first_pid="" second_pid=""
step "simulator's report"
stop_pid "$sim_pid"  # the simulator writes its report when it stops
sim_pid=""
"$check_report" report.json Main Sub GPS Sound ||
  { cat report.json; fail "the simulator did not get the image intact"; }
echo "dialogs side by side: passed"
