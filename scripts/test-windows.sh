#!/usr/bin/env bash
# Runs the Windows build under Wine in a fresh Wine prefix in a temporary folder, on a virtual
# X server of its own (Xvfb):
#   1. every Windows test program (the Win32 serial test talks to a Linux peer through COM7);
#   2. end to end: orvan-fwupdate.exe updates the Linux device simulator through COM7, a Wine
#      COM port linked to the simulator's pseudo-terminal, and finds it with `detect` through
#      the registry's port list;
#   3. end to end over the network: orvan-fwupdate.exe updates a second simulator that ser2net
#      serves over RFC 2217 on 127.0.0.1 (rfc2217://127.0.0.1:PORT, Winsock); both updates
#      append their record to one --log file;
#      then update-all --watch --http serves the station's page, its JSON and its metrics;
#   4. end to end: orvan-fwupdate-gui.exe driven by real pointer clicks and keys against the
#      simulator (scripts/windows/dialog_e2e.sh);
#   5. the same over the network: the dialog on rfc2217://127.0.0.1:PORT (ser2net);
#   6. end to end: two orvan-fwupdate-gui.exe on the simulator's port, Start in the second
#      (scripts/windows/dialogs_side_by_side_e2e.sh);
#   7. the dialog's detection over ser2net, its chardelay on and off: "Device detected!" all the
#      time and one version query (scripts/windows/remote_detection_e2e.sh);
#   8. end to end: orvan-fwupdate-gui.exe with a trusted key in its settings
#      (scripts/windows/dialog_trusted_key_e2e.sh).
# Keys and signatures for the tests of the signature check (CNG) are made first, by the Linux
# openssl command line (tests/support/make_signature_cases.sh); test_image.exe compares each
# verdict with openssl's, and step 2 updates the simulator with a trusted key.
# Usage: scripts/test-windows.sh [windows-build-dir] [host-build-dir]
# The Windows build must exist (make windows); the host build gets orvan-devsim built.
# ORVAN_WINDOWS_SCREENSHOT=FILE.png also saves the dialog's window after the update.
# Every wait is bounded, the whole run to 25 minutes; a failed dialog step leaves a screenshot
# and the programs' logs in WINDOWS-BUILD-DIR/test-windows/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=lib/bounds.sh
source "$root/scripts/lib/bounds.sh"
# shellcheck source=lib/ser2net.sh
source "$root/scripts/lib/ser2net.sh"
win_build=$(realpath -m "${1:-build-windows}")
host_build=$(realpath -m "${2:-build}")
jobs=${JOBS:-2}
com_port=COM7

scripts/install-deps.sh core windows
screenshot=""
if [ -n "${ORVAN_WINDOWS_SCREENSHOT:-}" ]; then
  scripts/install-deps.sh screenshot
  screenshot=$(realpath -m "$ORVAN_WINDOWS_SCREENSHOT")
fi

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64  # Debian keeps the 64-bit loader off the PATH
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
for tool in "$wine" "$wineserver"; do
  [ -x "$tool" ] || { echo "test-windows: $tool not found (install wine64)" >&2; exit 1; }
done

seconds_since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }'; }
current_step="start"
step() { current_step=$*; echo; echo "== $*"; }
overall_limit 1500 'echo "test-windows: over the overall limit of 1500 s in \"$current_step\"" >&2; exit 1'

# ---- host side: the simulator and the peer of the serial smoke test ----
step "Linux side: orvan-devsim and the pty peer"
if [ ! -f "$host_build/build.ninja" ]; then
  cmake -S . -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVAN_WERROR=ON
fi
cmake --build "$host_build" -j "$jobs" --target orvan-devsim orvan-fwimage
devsim="$host_build/sim/orvan-devsim"
mkdir -p "$win_build/host"
host_tool() {  # builds one of the small Linux helpers in scripts/windows/ when it is stale
  local name=$1
  shift
  local out="$win_build/host/$name"
  if [ ! -x "$out" ] || [ "scripts/windows/$name.cpp" -nt "$out" ]; then
    g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$out" "scripts/windows/$name.cpp" "$@"
  fi
}
host_tool pty_peer -lutil
host_tool check_report
peer="$win_build/host/pty_peer"
check_report="$win_build/host/check_report"

# ---- a fresh Wine prefix on a virtual X server of its own ----
work=$(mktemp -d "${TMPDIR:-/tmp}/orvan-wine.XXXXXX")
export ORVAN_E2E_OUTPUT="$win_build/test-windows"  # kept: what a failed dialog step saw
rm -rf "$ORVAN_E2E_OUTPUT"
mkdir -p "$ORVAN_E2E_OUTPUT"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WAYLAND_DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
peer_pid=""
sim_pid=""
ser2net_pid=""  # start_ser2net sets it
xvfb_pid=""
desktop_holder_pid=""
cleanup() {
  stop_pid "$peer_pid"
  stop_pid "$sim_pid"
  stop_ser2net
  stop_pid "$desktop_holder_pid"
  timeout -k 5 60 "$wineserver" -k 2>/dev/null || true
  timeout -k 5 60 "$wineserver" -w 2>/dev/null || true
  # A program of the prefix that lost its server (a desktop process left behind) ends too.
  local pid
  for pid in $(pgrep -f '\.exe' || true); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      kill -KILL "$pid" 2>/dev/null
  done
  stop_pid "$xvfb_pid"
  stop_overall_limit
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the descriptor given (here a FIFO). No
# auto-repeat: on a loaded machine xdotool's release of a key may come late, and a repeated
# space or Enter would press a button twice.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -r 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
read -r -t 30 display <"$work/display" || true
[ -n "$display" ] || { cat "$work/xvfb.log"; echo "test-windows: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

step "Wine prefix in $work"
started=$(date +%s.%N)
mkdir -p "$WINEPREFIX"
# A persistent server keeps the registry entries and links made below for the whole run.
timeout -k 5 60 "$wineserver" -p >"$work/wineserver.log" 2>&1
timeout -k 5 300 "$wine" wineboot --init >"$work/wineboot.log" 2>&1 ||
  { cat "$work/wineboot.log"; echo "test-windows: wineboot failed or took over 300 s" >&2; exit 1; }
echo "wineboot of a fresh prefix: $(seconds_since "$started") s"
# Wine draws the windows' frames and captions itself, as Windows does (there is no window
# manager), with the symbol and dialog fonts of Debian's fonts-wine, which a new prefix does
# not pick up by itself.
reg() { timeout -k 5 120 "$wine" reg "$@"; }
reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"

# Wine closes the desktop, and every window on it, a moment after the last program using it
# has ended; a program started in that moment (the next test's dialog) gets its window on the
# closing desktop, where the probe cannot see it. One program holds the desktop for the run.
start_desktop_holder() {
  "$wine" "$win_build/tests/orvan-dialog-probe.exe" hold >"$work/hold.log" 2>&1 &
  desktop_holder_pid=$!
  for _ in $(seq 600); do
    grep -q "holding the desktop" "$work/hold.log" 2>/dev/null && break
    kill -0 "$desktop_holder_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "holding the desktop" "$work/hold.log" ||
    { tr -d '\r' <"$work/hold.log"; echo "test-windows: the desktop holder did not start" >&2; exit 1; }
}
start_desktop_holder

com_link="$WINEPREFIX/dosdevices/${com_port,,}"
link_com_port() {  # makes the Wine COM port a link to a Linux pseudo-terminal
  ln -sfn "$1" "$com_link"
}
reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v OrvanTestPort /t REG_SZ \
  /d "$com_port" /f >/dev/null
echo "registry SERIALCOMM:"
reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' | tr -d '\r' | sed -n '/REG_SZ/p'

# Starts a program that prints its pseudo-terminal's path on its first line; sets
# started_pid and started_pty.
start_pty_program() {
  local out=$1
  shift
  "$@" >"$out" 2>"$out.err" &
  started_pid=$!
  started_pty=""
  for _ in $(seq 1 100); do
    started_pty=$(head -n 1 "$out" 2>/dev/null || true)
    [ -n "$started_pty" ] && return 0
    kill -0 "$started_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "test-windows: $* printed no pseudo-terminal path" >&2
  cat "$out.err" >&2
  return 1
}

# ---- keys and signatures made by openssl, for the signature tests ----
step "Signature cases: keys and signatures made by $(openssl version | cut -d' ' -f1,2)"
sig_dir="$work/signature-cases"
mkdir -p "$sig_dir"
"$host_build/tools/orvan-fwimage" sample -o "$work/signature-source.bin" --sound-version 7 >/dev/null
tests/support/make_signature_cases.sh "$sig_dir" "$work/signature-source.bin"
sig_dir_win="Z:${sig_dir//\//\\}"
export ORVAN_SIGNATURE_CASES="$sig_dir_win"
echo "$(wc -l <"$sig_dir/cases.tsv") signature cases, $(wc -l <"$sig_dir/keys.tsv") key files in $sig_dir_win"

# ---- 1. the Windows test programs ----
step "Windows test programs under Wine"
start_pty_program "$work/peer.out" "$peer" --seconds 600
peer_pid=$started_pid
link_com_port "$started_pty"
echo "$com_port -> $started_pty (pty peer)"
failed=0
shopt -s nullglob
tests=("$win_build"/tests/test_*.exe)
[ ${#tests[@]} -gt 0 ] || { echo "test-windows: no test programs in $win_build/tests" >&2; exit 1; }
for exe in "${tests[@]}"; do
  name=$(basename "$exe")
  started=$(date +%s.%N)
  if (cd "$work" && ORVAN_TEST_COM_PORT=$com_port timeout 600 "$wine" "$exe" \
        >"$work/$name.log" 2>&1); then
    result=passed
  else
    result=FAILED
    failed=1
  fi
  log=$(tr -d '\r' <"$work/$name.log")
  counts=$(grep -E '^\[  (PASSED|FAILED|SKIPPED) +\] [0-9]+ tests?' <<<"$log" | cut -c14- |
    tr '\n' ' ' || true)
  echo "$name: $result in $(seconds_since "$started") s: $counts"
  if [ "$result" = FAILED ] || [ -n "${VERBOSE:-}" ]; then
    echo "$log"
  else  # what a reader of the run wants to see: skips and measured figures
    grep -E '^(\[  SKIPPED \] .*\(|read of )' <<<"$log" | sed 's/^/  /' || true
  fi
done
stop_pid "$peer_pid"
peer_pid=""
[ "$failed" -eq 0 ] || { echo "test-windows: a Windows test program failed" >&2; exit 1; }

# ---- 2. end to end against the simulator ----
step "End to end: orvan-fwupdate.exe against orvan-devsim through $com_port"
fwimage="$win_build/tools/orvan-fwimage.exe"
fwupdate="$win_build/cli/orvan-fwupdate.exe"
cd "$work"
started=$(date +%s.%N)
timeout -k 5 120 "$wine" "$fwimage" sample -o image.bin --sound-version 7 >fwimage.out 2>&1 ||
  { tr -d '\r' <fwimage.out; echo "test-windows: orvan-fwimage.exe failed" >&2; exit 1; }
echo "image: $(stat -c %s image.bin) bytes, Main, Sub, GPS and sound data" \
  "(orvan-fwimage.exe sample, $(seconds_since "$started") s)"

rm -f "$com_link"
start_pty_program "$work/sim.out" "$devsim" --expect-image image.bin --report report.json \
  --link "$com_link"
sim_pid=$started_pid
echo "$com_port -> $(readlink "$com_link") (orvan-devsim)"

started=$(date +%s.%N)
set +e
timeout 300 "$wine" "$fwupdate" update image.bin --port "$com_port" --log update.log \
  >update.out 2>&1
update_status=$?
set -e
echo "\$ wine64 orvan-fwupdate.exe update image.bin --port $com_port --log update.log" \
  "  (exit $update_status," \
  "$(seconds_since "$started") s)"
tr -d '\r' <update.out
[ "$update_status" -eq 0 ] || { echo "test-windows: update exited $update_status" >&2; exit 1; }
tr -d '\r' <update.out | grep -q "Update completed!" ||
  { echo "test-windows: no \"Update completed!\"" >&2; exit 1; }
# Standard error is a file, no console: the bar comes as plain lines, without escape codes.
if grep -q $'\e' update.out; then
  echo "test-windows: escape codes in the update's output to a file" >&2
  exit 1
fi

started=$(date +%s.%N)
set +e
timeout 120 "$wine" "$fwupdate" detect --json >detect.out 2>&1
detect_status=$?
set -e
echo "\$ wine64 orvan-fwupdate.exe detect --json   (exit $detect_status, $(seconds_since "$started") s)"
tr -d '\r' <detect.out
[ "$detect_status" -eq 0 ] || { echo "test-windows: detect exited $detect_status" >&2; exit 1; }
tr -d '\r' <detect.out | grep -q "\"$com_port\"" ||
  { echo "test-windows: detect did not name $com_port" >&2; exit 1; }

# The port list from the registry, and a probe that finds the simulator without answering it.
started=$(date +%s.%N)
set +e
timeout 120 "$wine" "$fwupdate" ports --probe --json >ports.out 2>&1
ports_status=$?
set -e
echo "\$ wine64 orvan-fwupdate.exe ports --probe --json   (exit $ports_status, $(seconds_since "$started") s)"
tr -d '\r' <ports.out
[ "$ports_status" -eq 0 ] || { echo "test-windows: ports exited $ports_status" >&2; exit 1; }
tr -d '\r' <ports.out | grep -q "\"device_port\": \"$com_port\"" ||
  { echo "test-windows: ports --probe did not find the simulator on $com_port" >&2; exit 1; }

stop_pid "$sim_pid"  # the simulator writes its report when it stops
sim_pid=""
echo "simulator report (report.json):"
"$check_report" report.json Main Sub GPS Sound ||
  { cat report.json; echo "test-windows: the simulator did not get the image intact" >&2; exit 1; }

# ---- 2b. a trusted key: the refused images reach no device, a signed one is sent ----
step "End to end: orvan-fwupdate.exe --key (CNG) against orvan-devsim through $com_port"
fingerprint_of() { awk -F'\t' -v name="$1" '$1 == name { print $3 }' "$sig_dir/keys.tsv"; }
rm -f "$com_link"
start_pty_program "$work/sim-signed.out" "$devsim" --expect-image "$sig_dir/image.bin" \
  --report report-refused.json --link "$com_link"
sim_pid=$started_pid
for refused in "p256 changed.bin p256.sig" "rsa image.bin rsa-other.sig" "p256 image.bin rsa.sig" \
  "rsa image.bin none.sig" "p256 image.bin oversized.sig"; do
  read -r key image signature <<<"$refused"
  set +e
  timeout 120 "$wine" "$fwupdate" update "$sig_dir_win\\$image" --port "$com_port" --wait 5 \
    --key "$sig_dir_win\\$key.pub" --signature "$sig_dir_win\\$signature" >refused.out 2>&1
  status=$?
  set -e
  echo "\$ wine64 orvan-fwupdate.exe update $image --key $key.pub --signature $signature" \
    "  (exit $status)"
  tr -d '\r' <refused.out
  [ "$status" -eq 7 ] && tr -d '\r' <refused.out |
    grep -q "refused: .*; trusted key SHA-256 $(fingerprint_of "$key")\$" ||
    { echo "test-windows: the image was not refused with exit 7 and the key's line" >&2; exit 1; }
done
stop_pid "$sim_pid"
sim_pid=""
grep -Eq '"conversations": ?0,' report-refused.json &&
  grep -Eq '"beaconAnswers": ?0,' report-refused.json ||
  { cat report-refused.json; echo "test-windows: a refused image reached the device" >&2; exit 1; }
echo "the simulator answered no beacon and held no conversation"

start_pty_program "$work/sim-signed.out" "$devsim" --expect-image "$sig_dir/image.bin" \
  --report report-signed.json --link "$com_link"
sim_pid=$started_pid
for key in p256 rsa; do
  set +e
  timeout 300 "$wine" "$fwupdate" update "$sig_dir_win\\image.bin" --port "$com_port" \
    --overwrite --key "$sig_dir_win\\$key.pub" --signature "$sig_dir_win\\$key.sig" \
    --log signed.log >signed.out 2>&1
  status=$?
  set -e
  echo "\$ wine64 orvan-fwupdate.exe update image.bin --overwrite --key $key.pub" \
    "--signature $key.sig --log signed.log   (exit $status)"
  tr -d '\r' <signed.out
  [ "$status" -eq 0 ] || { echo "test-windows: the signed update exited $status" >&2; exit 1; }
  grep -q "\"signature\":{\"state\":\"valid\",\"key_sha256\":\"$(fingerprint_of "$key")\"" \
    signed.log || { cat signed.log; echo "test-windows: no record of the key" >&2; exit 1; }
done
stop_pid "$sim_pid"
sim_pid=""
"$check_report" report-signed.json Main Sub GPS Sound ||
  { cat report-signed.json; echo "test-windows: the signed image did not arrive intact" >&2; exit 1; }

# ---- 3. end to end over the network: the simulator behind ser2net ----
step "End to end: orvan-fwupdate.exe against orvan-devsim behind ser2net (RFC 2217)"
start_pty_program "$work/sim-remote.out" "$devsim" --expect-image image.bin \
  --report report-remote.json
sim_pid=$started_pid
start_ser2net "$started_pty" "$work" || exit 1
echo "$remote_port -> $started_pty (ser2net, orvan-devsim)"
started=$(date +%s.%N)
set +e
timeout 300 "$wine" "$fwupdate" update image.bin --port "$remote_port" --log update.log \
  >update-remote.out 2>&1
update_status=$?
set -e
echo "\$ wine64 orvan-fwupdate.exe update image.bin --port $remote_port --log update.log" \
  "  (exit $update_status," \
  "$(seconds_since "$started") s)"
tr -d '\r' <update-remote.out
[ "$update_status" -eq 0 ] ||
  { cat ser2net.log; echo "test-windows: update through ser2net exited $update_status" >&2; exit 1; }
# Both updates appended their record to one log (LockFileEx, WriteFile, FlushFileBuffers): two
# whole lines, each naming its port and the image by its SHA-256, and no version after the run
# other than the image's (the closing query over the network may miss one: null).
echo "update log (update.log):"
cat update.log
image_sha256=$(sha256sum image.bin | cut -d' ' -f1)
log_ok=1
[ "$(wc -l <update.log)" -eq 2 ] && [ "$(tail -c 1 update.log | od -An -c | tr -d ' ')" = '\n' ] ||
  log_ok=0
for port in "$com_port" "$remote_port"; do
  grep "\"port\":\"$port\"" update.log |
    grep -q "\"image_sha256\":\"$image_sha256\".*\"result\":\"completed\".*\"versions_match_image\":\(true\|null\)" ||
    log_ok=0
done
[ "$log_ok" -eq 1 ] || { echo "test-windows: the update log is not two whole records" >&2; exit 1; }

stop_ser2net
stop_pid "$sim_pid"
sim_pid=""
echo "simulator report (report-remote.json):"
"$check_report" report-remote.json Main Sub GPS Sound ||
  { cat report-remote.json; echo "test-windows: the image did not arrive intact through ser2net" >&2
    exit 1; }

# ---- 3b. the station's page served by orvan-fwupdate.exe (Boost.Beast on Winsock) ----
step "The station's page: orvan-fwupdate.exe update-all --watch --http 0 against orvan-devsim"
rm -f "$com_link"
start_pty_program "$work/sim-page.out" "$devsim" --expect-image image.bin --link "$com_link"
sim_pid=$started_pid
"$wine" "$fwupdate" update-all image.bin --watch --port "$com_port" --http 0 \
  >page.out 2>page.err &
page_pid=$!
page_url=""
for _ in $(seq 1 300); do  # 30 s at most
  page_url=$(tr -d '\r' <page.err | sed -n "s/^orvan-fwupdate: the station's page: \(http:[^ ]*\).*/\1/p")
  [ -n "$page_url" ] && break
  sleep 0.1
done
page_ok=0
if [ -n "$page_url" ]; then
  for _ in $(seq 1 300); do  # the tile completed, 30 s at most
    curl -s -m 5 "${page_url}api/state" >page-state.json || true
    grep -q '"state":"completed"' page-state.json && { page_ok=1; break; }
    sleep 0.1
  done
fi
if [ "$page_ok" -eq 1 ]; then
  curl -s -m 5 "${page_url}metrics" >page-metrics.txt
  promtool check metrics <page-metrics.txt || page_ok=0
  grep -q '^orvan_fwupdate_runs_total{result="completed"} 1$' page-metrics.txt || page_ok=0
  [ "$(curl -s -m 5 -o /dev/null -w '%{http_code}' -X POST "${page_url}api/state")" = 405 ] ||
    page_ok=0
  curl -s -m 5 "$page_url" >page.html || page_ok=0
  grep -q '<title>Update station</title>' page.html || page_ok=0
fi
echo "page at ${page_url:-(none)}: $(head -c 300 page-state.json 2>/dev/null)..."
stop_pid "$page_pid"
stop_pid "$sim_pid"
sim_pid=""
[ "$page_ok" -eq 1 ] || { tr -d '\r' <page.err; cat page-metrics.txt 2>/dev/null
  echo "test-windows: the station's page did not show the completed run" >&2; exit 1; }

# The dialog steps meet real deadlines (a window thread that answers, a key that arrives): on a
# stalled machine one may miss one, so a failed step gets one more run, after its own report,
# with the desktop holder started again if it went. The step is named in the closing summary
# (and in ORVAN_RERUN_LOG for CI's): a second run that becomes a habit is a fault to find.
dialog_reruns=()
dialog_step() {
  local name=$1
  shift
  "$@" && return 0
  echo "test-windows: \"$name\" failed (its report is above); running it once more"
  kill -0 "$desktop_holder_pid" 2>/dev/null || start_desktop_holder
  "$@" || return 1
  dialog_reruns+=("$name")
  if [ -n "${ORVAN_RERUN_LOG:-}" ]; then echo "test-windows: $name" >>"$ORVAN_RERUN_LOG"; fi
}

# ---- 4. the dialog, end to end ----
step "End to end: orvan-fwupdate-gui.exe, real clicks and keys on $DISPLAY, against orvan-devsim"
started=$(date +%s.%N)
dialog_step "dialog" "$root/scripts/windows/dialog_e2e.sh" "$wine" "$win_build" "$devsim" "$check_report" "$work" \
  "$com_link" "$screenshot"
echo "dialog test: $(seconds_since "$started") s"

# ---- 5. the dialog over the network: the simulator behind ser2net ----
step "End to end: orvan-fwupdate-gui.exe on rfc2217://127.0.0.1:PORT (ser2net), real clicks"
started=$(date +%s.%N)
dialog_step "dialog over RFC 2217" env ORVAN_E2E_REMOTE=1 "$root/scripts/windows/dialog_e2e.sh" "$wine" "$win_build" "$devsim" \
  "$check_report" "$work" "$com_link"
echo "dialog test over RFC 2217: $(seconds_since "$started") s"

# ---- 6. two dialogs on one device ----
step "End to end: two orvan-fwupdate-gui.exe on $com_port, Start in the second"
started=$(date +%s.%N)
dialog_step "dialogs side by side" "$root/scripts/windows/dialogs_side_by_side_e2e.sh" "$wine" "$win_build" "$devsim" \
  "$check_report" "$work" "$com_link"
echo "dialogs side by side: $(seconds_since "$started") s"

# ---- 7. the dialog's detection over the network, steady ----
step "The dialog's detection on rfc2217://127.0.0.1:PORT (ser2net, chardelay on and off)"
started=$(date +%s.%N)
dialog_step "remote detection" "$root/scripts/windows/remote_detection_e2e.sh" "$wine" "$win_build" "$devsim" \
  "$check_report" "$work" "$com_link"
echo "detection over RFC 2217: $(seconds_since "$started") s"

# ---- 8. the dialog with a trusted key in its settings ----
# Last: Wine's file dialog opens where it was last used, and the earlier dialog tests choose
# their files by name in their own folder.
step "End to end: orvan-fwupdate-gui.exe with a trusted key (CNG), real clicks"
started=$(date +%s.%N)
dialog_step "dialog with a trusted key" "$root/scripts/windows/dialog_trusted_key_e2e.sh" "$wine" "$win_build" "$devsim" \
  "$check_report" "$work" "$com_link"
echo "dialog test with a trusted key: $(seconds_since "$started") s"
echo
if [ ${#dialog_reruns[@]} -gt 0 ]; then
  echo "test-windows: dialog steps that needed a second run: ${dialog_reruns[*]}"
else
  echo "test-windows: dialog steps that needed a second run: none"
fi
echo "test-windows: all passed"
