#!/usr/bin/env bash
# Runs a build's tests in two passes and says which tests needed a second run:
#   1. the quick tests (not labelled "slow") once: they run in memory or on a fake clock, so a
#      failure is a fault, never the machine's load;
#   2. the slow tests (pseudo-terminals, an X server, Wine, programs run as subprocesses) with
#      one more run for a test that fails: they meet real deadlines, which a stalled machine
#      can miss. A fault of the tool fails both runs.
# Both passes print CTest's own lines; a summary follows that names every test that needed its
# second run (a test that shows up there often has a fault to find).
# With ORVAN_RERUN_LOG=FILE the names are also appended to FILE, for the CI's closing summary.
# Usage: scripts/run-ctest.sh BUILD_DIR [CTEST_ARGS...]   (e.g. -j 8, -L '^serial$')
set -euo pipefail
build=$1
shift
cd "$build"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

status=0
echo "== quick tests (run once)"
ctest --output-on-failure -LE slow "$@" | tee "$logs/quick.log" || status=1
echo "== slow tests (a failed one runs once more)"
ctest --output-on-failure -L slow --repeat until-pass:2 "$@" | tee "$logs/slow.log" || status=1

# CTest's first attempt of each test has the counter "N/M"; an attempt that failed ends in
# "***Failed", "***Timeout", "***Exception: ..." or "***Not Run". A repeat has no counter.
first_failures() {
  sed -nE 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: ([^ ]+) \.*\*\*\*.*/\1/p' "$1" | sort -u
}
# The tests that CTest lists as failed at the end: those failed every run.
still_failed() {
  sed -nE '/^The following tests FAILED:/,$ s/^[[:space:]]+[0-9]+ - ([^ ]+) \(.*/\1/p' "$1" |
    sort -u
}
totals() {  # "N passed, M failed" from CTest's closing line
  sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2 \1/p' "$1" |
    awk '{ printf "%d passed, %d failed", $1 - $2, $2 } END { if (NR == 0) printf "none run" }'
}
mapfile -t rerun < <(comm -23 <(first_failures "$logs/slow.log") <(still_failed "$logs/slow.log"))
mapfile -t failed < <(cat <(still_failed "$logs/quick.log") <(still_failed "$logs/slow.log"))

echo
echo "== test summary ($build)"
echo "quick tests, run once: $(totals "$logs/quick.log")"
echo "slow tests, a second run allowed: $(totals "$logs/slow.log")"
if [ ${#rerun[@]} -eq 0 ]; then
  echo "tests that needed a second run: none"
else
  echo "tests that needed a second run (${#rerun[@]}): ${rerun[*]}"
  if [ -n "${ORVAN_RERUN_LOG:-}" ]; then
    echo "$build: ${rerun[*]}" >>"$ORVAN_RERUN_LOG"
  fi
fi
[ ${#failed[@]} -eq 0 ] || echo "tests that failed (${#failed[@]}): ${failed[*]}"
exit "$status"
