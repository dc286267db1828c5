#!/usr/bin/env bash
# The long form of the fault soak (tests/test_soak.cpp): 20,000 lookups and 1,500 downloads against loopback
# stand-ins that refuse, cut, stall, answer 500 or nonsense, or present an untrusted certificate; six lookups
# and six songs stall beyond the client's bound (30 s each, in overlapping pairs). Prints the figures: counts
# per fault kind, failures detected, elapsed time and peak memory. The short form runs with the other tests.
#
# Usage: scripts/soak.sh [build folder]          (default: build)
# The size and the seed can be set: SOAK_LOOKUPS, SOAK_DOWNLOADS, SOAK_LONG_STALLS, SOAK_SEED (a failing
# run prints its seed; the same seed and sizes replay the same faults), SOAK_WATCHDOG_SEC (seconds without
# progress after which the run counts as hung: the only bound on a run, whatever its size).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

dir=${1:-build}
cmake -S . -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" --target test_soak

export QT_QPA_PLATFORM=offscreen
export SOAK_LOOKUPS=${SOAK_LOOKUPS:-20000}
export SOAK_DOWNLOADS=${SOAK_DOWNLOADS:-1500}
export SOAK_LONG_STALLS=${SOAK_LONG_STALLS:-6}

logs="$dir/soak-logs"
mkdir -p "$logs"
stamp=$(date +%Y%m%d-%H%M%S)
out="$logs/$stamp.out" # the test's report and the program's debug lines
err="$logs/$stamp.err" # the soak's figures and the program's log
timing="$logs/$stamp.time"

echo "== soak: $SOAK_LOOKUPS lookups, $SOAK_DOWNLOADS downloads, $SOAK_LONG_STALLS long stalls of each kind"
status=0
/usr/bin/time -v -o "$timing" "$dir/tests/test_soak" >"$out" 2>"$err" || status=$?

grep -a '^soak: ' "$err" || true
grep -a -A12 '^FAIL!' "$out" || true
grep -a '^Totals' "$out" || true
sed -n -e 's/^\s*Elapsed (wall clock) time.*: /wall clock: /p' \
  -e 's/^\s*Maximum resident set size (kbytes): /peak memory (kB): /p' \
  -e 's/^\s*Exit status: /exit status: /p' "$timing"
grep -a 'Command terminated by signal' "$timing" || true
echo "logs: $out, $err"
exit "$status"
