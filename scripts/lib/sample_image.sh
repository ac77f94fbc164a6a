# The demos' sample image (sourced, not run).

# make_sample_image FWIMAGE DIR: writes DIR/sample.bin with orvan-fwimage: model 3, Main 48 KiB,
# Sub 12 KiB, GPS 8 KiB and 32 KiB of sound data of random bytes, every version 1.05.
make_sample_image() {
  local fwimage=$1 work=$2
  head -c 49152 /dev/urandom >"$work/main.raw"
  head -c 12288 /dev/urandom >"$work/sub.raw"
  head -c 8192 /dev/urandom >"$work/gps.raw"
  # Sound data as the device receives them; the last 12 bytes carry the version (105).
  {
    head -c $((32768 - 12)) /dev/urandom
    printf '\x69\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  } >"$work/sound.raw"
  "$fwimage" build -o "$work/sample.bin" --model 3 \
    --main "$work/main.raw" --main-version 105 \
    --sub "$work/sub.raw" --sub-version 105 \
    --gps "$work/gps.raw" --gps-version 105 \
    --sound "$work/sound.raw"
}
