#!/usr/bin/env bash
# The remote demo: a whole update of a simulated device over the network. Builds nothing itself
# (make demo-remote builds first). Makes a sample image with orvan-fwimage, starts orvan-devsim
# on a pseudo-terminal reporting older versions, serves that pseudo-terminal with ser2net as
# RFC 2217 on a free port of 127.0.0.1, updates the device through rfc2217://127.0.0.1:PORT with
# orvan-fwupdate (progress bar on a terminal), shows the new versions, then stops ser2net and the
# simulator and shows what the simulator received. Whatever ends the script (Ctrl-C, a failure),
# it stops what it started.
set -euo pipefail
source "$(dirname "$0")/lib/simulator.sh"
source "$(dirname "$0")/lib/sample_image.sh"
source "$(dirname "$0")/lib/ser2net.sh"

build=${1:-build}
fwimage="$build/tools/orvan-fwimage"
fwupdate="$build/cli/orvan-fwupdate"
devsim="$build/sim/orvan-devsim"
check_report="$build/gui/check_devsim_report"
for program in "$fwimage" "$fwupdate" "$devsim" "$check_report"; do
  if [[ ! -x $program ]]; then
    echo "demo-remote: $program is missing; run 'make demo-remote' (it builds first)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
sim_pid=
ser2net_pid=
cleanup() {
  stop_ser2net
  stop_simulator
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step() { printf '\n\033[1m== %s ==\033[0m\n' "$*"; }

step "Sample image (Main 48 KiB, Sub 12 KiB, GPS 8 KiB, sound 32 KiB; versions 1.05)"
make_sample_image "$fwimage" "$work"
"$fwupdate" info "$work/sample.bin"

step "Device simulator on a pseudo-terminal, running versions 1.00, bytes paced at the baud rate"
start_simulator "$devsim" "$work" --main-version 100 --sub-version 100 --gps-version 100 \
  --expect-image "$work/sample.bin" --pace --report "$work/report.json"
echo "simulator serves $port"

step "ser2net serves $port over RFC 2217 on 127.0.0.1"
start_ser2net "$port" "$work"
echo "ser2net (pid $ser2net_pid) listens: the device is $remote_port"

step "orvan-fwupdate update sample.bin --port $remote_port"
"$fwupdate" update "$work/sample.bin" --port "$remote_port"

step "orvan-fwupdate detect --port $remote_port (the new versions)"
"$fwupdate" detect --port "$remote_port"

step "Done: stopping ser2net and the simulator; what the simulator received"
stop_ser2net
stop_simulator # it writes its report as it stops
"$check_report" "$work/report.json" Main Sub GPS Sound
