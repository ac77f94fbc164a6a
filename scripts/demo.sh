#!/usr/bin/env bash
# The main job, until the update engine lands: build a sample image and show its info.
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/orvan-fwimage" --help || true
