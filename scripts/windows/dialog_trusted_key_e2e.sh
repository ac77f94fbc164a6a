#!/usr/bin/env bash
# End to end: orvan-fwupdate-gui.exe under Wine with a trusted key in its settings
# ([trusted_key] KEY_FILE), driven by real pointer clicks and keys against the Linux device
# simulator on COM7; keys and signatures made by openssl (scripts/test-windows.sh makes them in
# WORK_DIR/signature-cases); the signature checked by CNG.
#   1. the remembered image, signed by the key, is taken at start-up; "FW Overwrite" and
#      "Start FW Update" send it: "Update completed!";
#   2. the image is changed in place (one byte of a section); "Start FW Update" again: the box
#      says the file is not signed by the trusted key, and the device gets nothing more;
#   3. "Open" an image without a signature: the same box, the placeholders, the settings keep
#      the old file;
#   4. Close; the simulator took the first run whole and no second Main section.
# Called by scripts/test-windows.sh with WINEPREFIX and DISPLAY set and the Wine server running.
# Usage: dialog_trusted_key_e2e.sh WINE WIN_BUILD DEVSIM CHECK_REPORT WORK_DIR COM_LINK
set -euo pipefail
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin dialog-trusted-key "$@"
cases="$work/signature-cases"
refusal="The file is not signed by the trusted key."

fail() {
  echo "dialog test with a trusted key: $*" >&2
  [ -f gui.log ] && tr -d '\r' <gui.log >&2
  import -window root "$dir/failure.png" 2>/dev/null && echo "screenshot: $dir/failure.png" >&2
  exit 1
}
control() { probe state "$1" | awk -v id="$2" '$1 == id'; }
expect_control() {
  local line=""
  for _ in $(seq 50); do
    line=$(control "$1" "$2")
    [ "$line" = "$2 $3" ] && return 0
    sleep 0.2
  done
  fail "control $2 of \"$1\": got '$line', expected '$2 $3'"
}
declare -A template=([1000]="182 24 59 15" [1002]="180 156 60 15" [1034]="307 160 54 9")
client=""
click_control() {
  local x y
  read -r x y < <(awk -v c="$client" -v t="${template[$1]}" 'BEGIN {
    split(c, a, " "); split(t, d, " ")
    printf "%d %d\n", a[1] + (d[1] + d[3] / 2) * a[3] / 381, a[2] + (d[2] + d[4] / 2) * a[4] / 218 }')
  xdotool mousemove "$x" "$y" click 1
}
click_child() {
  local x y
  read -r x y < <(probe centre "$1" "$2") || fail "no control $2 in \"$1\""
  xdotool mousemove "$x" "$y" click 1
}
x_window() { xdotool search --onlyvisible --name "^$1\$" | head -n 1; }
gone() { ! probe find "$1" 0 >/dev/null; }
# The box's first line, once it is there; then OK.
refusal_box() {
  probe find "$box_caption" 30000 >/dev/null || fail "no box after $1"
  local text
  text=$(probe box "$box_caption")
  echo "box after $1: $(head -n 1 <<<"$text") / $(sed -n 3p <<<"$text")"
  [ "$(head -n 1 <<<"$text")" = "$refusal" ] || fail "the box after $1 says: $text"
  click_child "$box_caption" 1
  for _ in $(seq 50); do gone "$box_caption" && return 0; sleep 0.1; done
  fail "the box after $1 is still open"
}

cp "$cases/image.bin" image.bin
cp "$cases/p256.sig" image.bin.sig
cp "$cases/image.bin" unsigned.bin
cp "$cases/p256.pub" trusted.pub
gui_pid=""
cleanup_dialog() {
  [ -n "$gui_pid" ] && kill "$gui_pid" 2>/dev/null || true
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
}
trap cleanup_dialog EXIT
start_linked_simulator --expect-image image.bin --report report.json --verbose
printf '[latest_file]\r\nFILE_PATH=%s\r\nFILE_NAME=image.bin\r\n[trusted_key]\r\nKEY_FILE=trusted.pub\r\n' \
  "$(windows_path "$dir/image.bin")" >"Orvan Aulo FW Update Tool.ini"

# ---- 1. the signed image, taken and sent ----
"$wine" "$gui" --port COM7 >gui.log 2>&1 &
gui_pid=$!
client=$(probe find "$caption" 60000) || fail "no window \"$caption\""
probe wait-text "$caption" 1023 "Device detected!" 60000 >/dev/null || fail "no \"Device detected!\""
expect_control "$caption" 1016 '1 1 - "Aulo"'
gone "$box_caption" || fail "a box came for the signed image at start-up"
echo "the remembered image, signed by the key (SHA-256 $(awk -F'\t' '$1 == "p256" { print $3 }' \
  "$cases/keys.tsv")), is taken"
click_control 1034
expect_control "$caption" 1034 '1 1 1 "FW Overwrite"'
expect_control "$caption" 1002 '1 1 - "Start FW Update"'
click_control 1002
probe find "$box_caption" 60000 >/dev/null || fail "no message box after the update"
[ "$(probe box "$box_caption")" = "Update completed!" ] ||
  fail "the box says $(probe box "$box_caption"), not \"Update completed!\""
click_child "$box_caption" 1
for _ in $(seq 50); do gone "$box_caption" && break; sleep 0.1; done
echo "signed image sent: \"Update completed!\""

# ---- 2. changed in place: Start refuses it ----
cp "$cases/changed.bin" image.bin.new && mv image.bin.new image.bin
expect_control "$caption" 1002 '1 1 - "Start FW Update"'
click_control 1002
refusal_box "Start on the changed image"
expect_control "$caption" 1000 '1 1 - "Open"'

# ---- 3. "Open" an image without a signature ----
click_control 1000
probe find Open 20000 >/dev/null || fail "\"Open\" brought up no file dialog"
expect_control Open 1148 '1 1 - "*.bin"'  # the file dialog is up and takes keys
xdotool windowfocus --sync "$(x_window Open)"
# The whole path: the file dialog opens in the folder it was last used in (another test's).
xdotool type --delay 20 "$(windows_path "$dir/unsigned.bin")"
click_child Open 1
refusal_box "Open of unsigned.bin"
expect_control "$caption" 1016 '1 1 - "___"'
expect_control "$caption" 1009 '1 1 - "_.__"'
grep -qF "FILE_PATH=$(windows_path "$dir/image.bin")" "Orvan Aulo FW Update Tool.ini" ||
  fail "the settings no longer name image.bin: $(cat "Orvan Aulo FW Update Tool.ini")"
echo "unsigned.bin refused by \"Open\": placeholders shown, the settings keep image.bin"

# ---- 4. close ----
probe close "$caption" >/dev/null
for _ in $(seq 200); do kill -0 "$gui_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$gui_pid" 2>/dev/null && fail "the program did not end after Close"
wait "$gui_pid" || true
gui_pid=""
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sends=$(grep -c 'command "KSU"' sim.err || true)
[ "$sends" -eq 1 ] || fail "$sends Main sections reached the device, not 1"
"$check_report" report.json Main Sub GPS Sound ||
  { cat report.json; fail "the simulator did not get the signed image intact"; }
echo "dialog test with a trusted key: passed"
