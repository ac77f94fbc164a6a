#!/usr/bin/env bash
# The dialog with a trusted key in its settings ([trusted_key] KEY_FILE), end to end in a real
# X server, driven by real pointer clicks and keys, against the device simulator; the key pair
# and the signatures are made by the openssl command line:
#   1. the settings name a sample image signed by the key: "FW Overwrite", "Start FW Update":
#      the run completes;
#   2. the image is changed in place (one byte of a section): "Start FW Update" again: a box
#      comes, and the device gets nothing more (Start checks the bytes it reads);
#   3. "Open" an image without a signature: a box comes and the settings keep the old file;
#   4. "Open" an image signed by the key: no box, the settings remember it;
#   5. close the dialog; the simulator got the first run whole and no second conversation.
# Usage: dialog_trusted_key_e2e.sh GUI DEVSIM FWIMAGE CHECK_REPORT [OUTPUT_DIR]
set -euo pipefail

# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin dialog_trusted_key_e2e dialog_trusted_key_e2e "$@"

start_window_manager

step "sample image, a P-256 key pair and signatures (openssl)"
make_sample_image
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/maker.key" 2>/dev/null
openssl pkey -in "$work/maker.key" -pubout -out "$work/trusted.pub"
openssl dgst -sha256 -sign "$work/maker.key" -out "$work/sample.bin.sig" "$work/sample.bin"
cp "$work/sample.bin" "$work/unsigned.bin"
cp "$work/sample.bin" "$work/signed.bin"
cp "$work/sample.bin.sig" "$work/signed.bin.sig"
start_simulator "$devsim" "$work" --expect-image "$work/sample.bin" --report "$work/report.json" \
  --main-version 123 --sub-version 45 --gps-version 7 --sound-version 2 --verbose ||
  fail "the simulator did not start"

step "orvan-fwupdate-gui --port $port, the settings naming the trusted key"
start_dialog dialog
ini="$work/dialog/Orvan Aulo FW Update Tool.ini"
printf '[trusted_key]\nKEY_FILE=%s\n' "$work/trusted.pub" >>"$ini"
gui_pid=$dialog_pid
wait_until 30 "dialog window" find_window "$gui_pid" "$caption"
use_window "$gui_pid"
wait_until 30 "version query of the detection" grep -q "VWG answered" "$work/devsim.err"
wait_until 10 "enabled \"Start FW Update\"" looks_enabled start
bar_before=$(bar_end_colour)

step "click \"FW Overwrite\", then \"Start FW Update\": the signed image is sent"
click overwrite
click start
wait_until 10 "start of the run (\"Start FW Update\" disabled)" looks_disabled start
wait_until 120 "message box" find_window "$gui_pid" "$box_caption"
dismiss_box "$gui_pid" "$(find_window "$gui_pid" "$box_caption")" "$bar_before"
sends=$(grep -c 'command "KSU"' "$work/devsim.err")
((sends == 1)) || fail "$sends Main sections sent, not 1"

step "change one byte of the image's Main section, then \"Start FW Update\": refused"
cp "$work/sample.bin" "$work/changed.bin"
printf '\xa5' | dd of="$work/changed.bin" bs=1 seek=100 conv=notrunc status=none
cmp -s "$work/sample.bin" "$work/changed.bin" && fail "the byte did not change"
cp "$work/changed.bin" "$work/sample.bin.new" && mv "$work/sample.bin.new" "$work/sample.bin"
click start
wait_until 30 "refusal box" find_window "$gui_pid" "$box_caption"
box=$(find_window "$gui_pid" "$box_caption")
import -window root "$out_dir/dialog_trusted_key_e2e-start-refused.png" 2>/dev/null || true
xdotool windowactivate --sync "$box" key Return
wait_until 10 "closing of the refusal box" window_gone "$gui_pid" "$box_caption"
wait_until 10 "enabled \"Open\"" looks_enabled open

step "click \"Open\", choose an image without a signature: refused"
click open
wait_until 30 "file dialog" find_window "$gui_pid" '^Open$'
xdotool windowactivate --sync "$(find_window "$gui_pid" '^Open$')"
xdotool type --delay 20 "$work/unsigned.bin"
xdotool key Return
wait_until 30 "refusal box" find_window "$gui_pid" "$box_caption"
import -window root "$out_dir/dialog_trusted_key_e2e-open-refused.png" 2>/dev/null || true
xdotool windowactivate --sync "$(find_window "$gui_pid" "$box_caption")" key Return
wait_until 10 "closing of the refusal box" window_gone "$gui_pid" "$box_caption"
grep -q "FILE_PATH=$work/unsigned.bin" "$ini" && fail "the refused image was remembered"

step "click \"Open\", choose an image the key signed: taken and remembered"
wait_until 10 "enabled \"Open\"" looks_enabled open
click open
wait_until 30 "file dialog" find_window "$gui_pid" '^Open$'
xdotool windowactivate --sync "$(find_window "$gui_pid" '^Open$')"
xdotool type --delay 20 "$work/signed.bin"
xdotool key Return
wait_until 30 "settings naming signed.bin" grep -q "FILE_PATH=$work/signed.bin" "$ini"
window_gone "$gui_pid" "$box_caption" || fail "a box came for the signed image"

step "close the dialog (Alt+F4)"
close_dialog "$gui_pid"
sends=$(grep -c 'command "KSU"' "$work/devsim.err")
((sends == 1)) || fail "the refused Start reached the device: $sends Main sections sent"
# The simulator compares what it took with the image as it was when it started.
cp "$work/signed.bin" "$work/sample.bin"
check_report_whole
