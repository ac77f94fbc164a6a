#!/usr/bin/env bash
# The demo: a whole update of a simulated device. Builds nothing itself (make demo builds
# first). Makes a sample image with orvan-fwimage, starts orvan-devsim on a pseudo-terminal
# reporting older versions, updates it with orvan-fwupdate (progress bar on a terminal), shows
# the device's new versions with orvan-fwupdate detect, and stops the simulator.
set -euo pipefail
source "$(dirname "$0")/lib/simulator.sh"
source "$(dirname "$0")/lib/sample_image.sh"

build=${1:-build}
fwimage="$build/tools/orvan-fwimage"
fwupdate="$build/cli/orvan-fwupdate"
devsim="$build/sim/orvan-devsim"
for program in "$fwimage" "$fwupdate" "$devsim"; do
  if [[ ! -x $program ]]; then
    echo "demo: $program is missing; run 'make demo' (it builds first)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
sim_pid=
cleanup() {
  stop_simulator
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

step() { printf '\n\033[1m== %s ==\033[0m\n' "$*"; }

step "Sample image (Main 48 KiB, Sub 12 KiB, GPS 8 KiB, sound 32 KiB; versions 1.05)"
make_sample_image "$fwimage" "$work"
"$fwupdate" info "$work/sample.bin"

step "Device simulator on a pseudo-terminal, running versions 1.00, bytes paced at the baud rate"
start_simulator "$devsim" "$work" --main-version 100 --sub-version 100 --gps-version 100 \
  --expect-image "$work/sample.bin" --pace
echo "simulator serves $port"

step "orvan-fwupdate detect --port $port (the versions the device runs)"
"$fwupdate" detect --port "$port"

step "orvan-fwupdate update sample.bin --port $port"
"$fwupdate" update "$work/sample.bin" --port "$port"

step "orvan-fwupdate detect --port $port (the new versions)"
"$fwupdate" detect --port "$port"

step "Done: stopping the simulator"
