#!/usr/bin/env bash
# Checks the Debian package as a user meets it: its control fields, the files it installs, and
# its programs run from a copy extracted into a temporary folder (dpkg-deb -x): --version of
# every program, then orvan-fwimage and orvan-fwupdate info on a sample image.
# Usage: scripts/test-package.sh [build-dir]      (after make package)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build}")

version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="$build/orvan-fwupdate_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "test-package: $deb not found (make package)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orvan-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "test-package: $*" >&2; failures=$((failures + 1)); }
expect_field() {  # field, extended regular expression its value must match
  local value
  value=$(dpkg-deb -f "$deb" "$1")
  [[ "$value" =~ $2 ]] || fail "field $1 is '$value', expected /$2/"
}

echo "== $deb"
expect_field Package '^orvan-fwupdate$'
expect_field Version "^${version//./\\.}\$"
expect_field Maintainer '^.+ <.+@.+>$'
expect_field Description '^firmware update tool'
# Computed by dpkg-shlibdeps from the programs: the C library, OpenSSL's libcrypto (SHA-256 and
# the signature check) and, for the dialog, Qt.
expect_field Depends 'libc6 \(>= [0-9.]+\)'
expect_field Depends 'libssl3'
expect_field Depends 'libqt6widgets6'

programs=(orvan-fwupdate orvan-fwupdate-gui orvan-devsim orvan-fwimage)
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
expected=(./usr/share/applications/orvan-fwupdate-gui.desktop
  ./usr/share/icons/hicolor/48x48/apps/orvan-fwupdate-gui.png)
for program in "${programs[@]}"; do
  expected+=("./usr/bin/$program" "./usr/share/man/man1/$program.1.gz")
done
for file in "${expected[@]}"; do
  grep -qxF "$file" <<<"$listing" || fail "the package lacks $file"
done

dpkg-deb -x "$deb" "$work/root"
bin="$work/root/usr/bin"
for program in "${programs[@]}"; do
  # No display: the dialog must answer --version without one.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/$program" --version) ||
    fail "$program --version exited $?"
  [ "$out" = "$program $version" ] || fail "$program --version printed '$out'"
done
"$bin/orvan-fwimage" sample -o "$work/sample.bin" >/dev/null || fail "orvan-fwimage sample failed"
if info=$("$bin/orvan-fwupdate" info "$work/sample.bin"); then
  grep -q 'Aulo' <<<"$info" || fail "info does not name the model: $info"
else
  fail "orvan-fwupdate info exited $?: $info"
fi

for page in "$work"/root/usr/share/man/man1/*.1.gz; do
  zcat "$page" | grep -q '^\.TH ' || fail "$(basename "$page") is no manual page"
done
zcat "$work/root/usr/share/man/man1/orvan-fwupdate.1.gz" | grep -q 'orvan-fwupdate ports' ||
  fail "the manual page of orvan-fwupdate does not describe its commands"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$work/root/usr/share/applications/orvan-fwupdate-gui.desktop" ||
    fail "the desktop entry is not valid"
else
  echo "desktop-file-validate not found (package desktop-file-utils): desktop entry not checked"
fi

if [ "$failures" -ne 0 ]; then
  echo "test-package: $failures failure(s)" >&2
  exit 1
fi
echo "orvan-fwupdate info on a sample image, run from the extracted package:"
sed 's/^/  /' <<<"$info"
echo "test-package: all passed"
