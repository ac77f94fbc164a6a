#!/usr/bin/env bash
# The wire, before and after a change: runs `orvan-fwupdate update --trace --json` against the
# simulator in a fixed set of scenarios (a clean update, same versions, overwrite, blocks of
# 0xFF, a wrong model, faults at every answer of the device, an unplugged cable) and writes each
# one's normalised trace, output and exit code to OUT/NAME.txt. What varies from run to run is
# normalised: times, the pseudo-terminal's name, durations in the JSON.
#
#   scripts/trace-compare.sh BUILD OUT [IMAGES]   record into OUT (IMAGES: a folder of images
#                                                  made by an earlier recording, to reuse)
#   diff -r BASELINE OUT                            compare two recordings
#
# The images are made once (orvan-fwimage, fixed bytes) and kept in OUT/images, so a later
# recording can be made from the very same files.
set -euo pipefail
source "$(dirname "$0")/lib/simulator.sh"

build=${1:?usage: trace-compare.sh BUILD OUT [IMAGES]}
out=${2:?usage: trace-compare.sh BUILD OUT [IMAGES]}
images=${3:-}
fwimage="$build/tools/orvan-fwimage"
fwupdate="$build/cli/orvan-fwupdate"
devsim="$build/sim/orvan-devsim"

mkdir -p "$out/images"
work=$(mktemp -d)
sim_pid=
trap 'stop_simulator; rm -rf "$work"' EXIT INT TERM

if [[ -n $images ]]; then
  cp "$images"/*.bin "$out/images/"
else
  # Fixed, varied bytes: the same image every time it is made.
  pattern() { python3 -c "import sys; n=int(sys.argv[1]); s=int(sys.argv[2]); \
sys.stdout.buffer.write(bytes(((i*31+s)*7 + (i>>8)) & 0xFF for i in range(n)))" "$1" "$2"; }
  pattern 49152 1 >"$work/main.raw"
  pattern 12288 2 >"$work/sub.raw"
  pattern 8192 3 >"$work/gps.raw"
  { pattern $((32768 - 12)) 4; printf '\x69\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'; } \
    >"$work/sound.raw"
  "$fwimage" build -o "$out/images/sample.bin" --model 3 --main "$work/main.raw" \
    --main-version 105 --sub "$work/sub.raw" --sub-version 105 --gps "$work/gps.raw" \
    --gps-version 105 --sound "$work/sound.raw" >/dev/null
  # Blocks of 0xFF in every section (the remote port doubles them; the device must not care).
  head -c 4096 /dev/zero | tr '\0' '\377' >"$work/ff.raw"
  cat "$work/ff.raw" "$work/main.raw" "$work/ff.raw" >"$work/main-ff.raw"
  cat "$work/ff.raw" >"$work/sub-ff.raw"
  "$fwimage" build -o "$out/images/ff.bin" --model 3 --main "$work/main-ff.raw" \
    --main-version 105 --sub "$work/sub-ff.raw" --sub-version 105 --gps "$work/ff.raw" \
    --gps-version 105 >/dev/null
fi

# scenario NAME IMAGE "TOOL OPTIONS" SIMULATOR-OPTIONS...
scenario() {
  local name=$1 image=$2 tool=$3
  shift 3
  start_simulator "$devsim" "$work" --expect-image "$out/images/$image" "$@"
  local rc=0
  # shellcheck disable=SC2086
  timeout 120 "$fwupdate" update "$out/images/$image" --port "$port" --trace --json $tool \
    >"$work/stdout" 2>"$work/stderr" || rc=$?
  stop_simulator
  {
    echo "exit $rc"
    echo "--- stdout"
    sed -E -e "s#$port#PORT#g" -e "s#$out/images/#IMAGES/#g" -e 's/"seconds": *[0-9.e+-]+/"seconds": S/g' \
      -e 's/"(started|ended|time)": *"[^"]*"/"\1": T/g' "$work/stdout"
    echo "--- trace and messages"
    # Times go; consecutive lines of one direction become one (reads split as they come).
    sed -E -e "s#$port#PORT#g" -e "s#$out/images/#IMAGES/#g" -e 's/^\[ *[0-9]+ ms\] //' "$work/stderr" |
      awk '
        /^host [<>] dev / { dir = substr($0, 1, 10); rest = substr($0, 12)
          if (dir == last) { line = line rest } else { flush(); last = dir; line = $0 }
          next }
        { flush(); print }
        function flush() { if (last != "") print line; last = ""; line = "" }
        END { flush() }'
  } >"$out/$name.txt"
  echo "$name: exit $rc"
}

old="--main-version 100 --sub-version 100 --gps-version 100"
same="--main-version 105 --sub-version 105 --gps-version 105 --sound-version 105"
# shellcheck disable=SC2086
{
  scenario clean sample.bin "" $old
  scenario same-versions sample.bin "" $same
  scenario overwrite sample.bin "--overwrite" $same
  scenario ff-blocks ff.bin "" $old
  scenario wrong-model sample.bin "" $old --model 1
  scenario device-model-0 sample.bin "" $old --model 0
  scenario main-not-read sample.bin "--wait 0" --main-version 0 --sub-version 100 --gps-version 100
  scenario syn-silence sample.bin "" $old --fault syn-echo:silence:1:3
  scenario syn-wrong sample.bin "" $old --fault syn-echo:wrong:2:3
  scenario reply-wrong-ksu sample.bin "" $old --fault reply-word:wrong:1:0:KSU
  scenario reply-silence-kru sample.bin "" $old --fault reply-word:silence:1:0:KRU
  scenario reply-wrong-vud sample.bin "" $old --fault reply-word:wrong:1:0:VUD
  scenario value-short sample.bin "" $old --fault value:short:1:1
  scenario value-ack-wrong sample.bin "" $old --fault value-ack:wrong:1:0
  scenario ready-stray-kru sample.bin "" $old --fault ready:stray::0:KRU
  scenario ready-silence sample.bin "" $old --fault ready:silence:1:0:KSU
  scenario ready-double sample.bin "" $old --fault ready:double:1:0:USG
  scenario count-silence sample.bin "" $old --fault count-echo:silence:1:0:KSU
  scenario count-wrong sample.bin "" $old --fault count-echo:wrong:5:0:KRU
  scenario go-ahead-nak sample.bin "" $old --fault go-ahead:nak:1:0:USG
  scenario go-ahead-silence sample.bin "" $old --fault go-ahead:silence:1:0:VUD
  scenario block-number-nak sample.bin "" $old --fault block-number-ack:nak:4:2
  scenario block-nak-4 sample.bin "" $old --fault block-ack:nak:4:10
  scenario block-nak-5 sample.bin "" $old --fault block-ack:nak:5:10
  scenario block-wrong-sound sample.bin "" $old --fault block-ack:wrong:1:3:VUD
  scenario block-late sample.bin "" $old --fault block-ack:late:1:7:KRU
  scenario end-silence sample.bin "" $old --fault end-ack:silence:1:0:KSU
  scenario end-wrong-sound sample.bin "" $old --fault end-ack:wrong:1:0:VUD
  scenario unplug-block sample.bin "" $old --fault block-ack:unplug:1:20
  scenario unplug-syn sample.bin "" $old --fault syn-echo:unplug:1:4
}
