#!/usr/bin/env bash
# The dialog with a simulated device: makes a sample image with orvan-fwimage, starts
# orvan-devsim on a pseudo-terminal reporting older versions, remembers the image in the
# settings file of a scratch folder and opens orvan-fwupdate-gui there with --port, so the
# image is shown and "Start FW Update" is ready. Builds nothing itself (make gui-demo builds
# first). Closing the dialog stops the simulator.
set -euo pipefail
source "$(dirname "$0")/lib/simulator.sh"

build=${1:-build}
fwimage="$build/tools/orvan-fwimage"
devsim="$build/sim/orvan-devsim"
gui="$build/gui/orvan-fwupdate-gui"
for program in "$fwimage" "$devsim" "$gui"; do
  if [[ ! -x $program ]]; then
    echo "gui-demo: $program is missing; run 'make gui-demo' (it builds first)" >&2
    exit 1
  fi
done
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "gui-demo: no display (DISPLAY/WAYLAND_DISPLAY unset); run it in a desktop session," >&2
  echo "          or as 'xvfb-run -a make gui-demo' to run it on a virtual display" >&2
  exit 1
fi
gui=$(realpath "$gui")

work=$(mktemp -d)
sim_pid=
cleanup() {
  stop_simulator
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$fwimage" sample -o "$work/sample.bin" --model 3 \
  --main-version 123 --main-size 49152 --sub-version 45 --sub-size 12288 \
  --gps-version 7 --gps-size 8192 --sound-version 2 --sound-size 32768

start_simulator "$devsim" "$work" --main-version 100 --sub-version 40 --gps-version 7 \
  --expect-image "$work/sample.bin" --pace

printf '[latest_file]\nFILE_PATH=%s\nFILE_NAME=sample.bin\n' "$work/sample.bin" \
  >"$work/Orvan Aulo FW Update Tool.ini"
echo "simulated device on $port; sample image $work/sample.bin (Main 1.23, Sub 0.45, GPS 0.07)"
(cd "$work" && "$gui" --port "$port")
