#!/usr/bin/env bash
# Packs the Windows programs for Windows users: DIST_DIR/orvan-fwupdate-<version>-windows-x64.zip
# holds one folder with orvan-fwupdate-gui.exe, orvan-fwupdate.exe, orvan-fwimage.exe (without
# their debugging information) and README-Windows.txt.
# Usage: scripts/windows/make_dist.sh [windows-build-dir] [dist-dir]   (make windows-dist)
set -euo pipefail
cd "$(dirname "$0")/../.."
win_build=${1:-build-windows}
dist=${2:-dist}
version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "make_dist: no version in CMakeLists.txt" >&2; exit 1; }
name="orvan-fwupdate-$version-windows-x64"
programs=("$win_build/win32/orvan-fwupdate-gui.exe" "$win_build/cli/orvan-fwupdate.exe"
  "$win_build/tools/orvan-fwimage.exe")
for program in "${programs[@]}"; do
  [ -f "$program" ] || { echo "make_dist: $program is missing (make windows)" >&2; exit 1; }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name" "$dist"
for program in "${programs[@]}"; do
  x86_64-w64-mingw32-strip -o "$stage/$name/$(basename "$program")" "$program"
done
# Windows line ends, so that every editor shows the lines.
sed -e "s/@VERSION@/$version/" -e 's/$/\r/' scripts/windows/README-Windows.txt \
  >"$stage/$name/README-Windows.txt"
zip_file=$(realpath -m "$dist/$name.zip")
rm -f "$zip_file"
(cd "$stage" && zip -q -r -X "$zip_file" "$name")
echo "$zip_file:"
unzip -l "$zip_file" | sed -n '4,$p'
