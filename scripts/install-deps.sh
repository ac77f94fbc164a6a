#!/usr/bin/env bash
# Installs the Debian packages that a set of build targets needs, only when one is missing.
# Usage: scripts/install-deps.sh core|gui|fuzz|windows|screenshot|dist|package|ci ...
set -euo pipefail

packages=()
for set in "$@"; do
  case "$set" in
    core) packages+=(cmake ninja-build g++ make googletest libgtest-dev libcli11-dev nlohmann-json3-dev help2man ser2net libssl-dev openssl) ;;
    gui) packages+=(qt6-base-dev fonts-liberation2 xvfb xauth openbox xdotool x11-utils imagemagick) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    # Wine runs the Windows tests; the dialog's test needs an X server, pointer and key input,
    # and the fonts that Wine draws captions and message boxes with.
    windows) packages+=(g++-mingw-w64-x86-64 wine64 fonts-wine xvfb xdotool fonts-liberation2) ;;
    screenshot) packages+=(imagemagick) ;;
    dist) packages+=(zip) ;;
    package) packages+=(dpkg-dev file desktop-file-utils) ;;
    ci) packages+=(ccache) ;;  # .ci/run's compiler cache
    *) echo "install-deps: unknown set '$set'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
    exit 1
  fi
fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
