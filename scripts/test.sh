#!/usr/bin/env bash
# Builds Sonvire and runs every test: the normal build (the short fault soak included), then the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, the worker tests under ThreadSanitizer, every
# fuzz target (replay, then fuzzing within a wall-clock budget), and clang-tidy. Installs what it needs first.
# The Windows pass belongs to every run: the cross build, then its tests and the real program under Wine; on a
# machine without the Windows toolchain in its cache it first builds that (scripts/setup-windows.sh, once per
# machine). SONVIRE_QUICK=1 runs the normal pass only, without the Windows pass.
#
#   SONVIRE_JOBS=N   parallel jobs of every stage (default: the number of cores)
#
# The stages run in two lanes side by side, so that the compilers keep the cores busy while tests wait on
# their stand-ins and time-outs: the native lane (build, then each sanitizer build while the tests of the
# build before it run, the fuzzers, clang-tidy; all but the tests at nice 10) and the Windows lane (the
# toolchain when missing, the cross build, then the pass under Wine once the native build, whose stand-in it
# uses, is there). Each stage writes into test-logs/<stage>.log; its output is printed when it ends, followed
# by its time and its processor time (CPU: the processes it waited for, every core together).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Exported: the stages run in child shells, and the scripts they call take the same job count.
export SONVIRE_JOBS=${SONVIRE_JOBS:-$(nproc)}
case $SONVIRE_JOBS in
  '' | *[!0-9]* | 0* | ?????*)
    echo "SONVIRE_JOBS must be a number of jobs from 1 to 9999, not \"$SONVIRE_JOBS\"" >&2; exit 2 ;;
esac
# One run at a time in a clone: a second one would share its build folders and its stage marks.
exec 7>"$PWD/.test-run.lock"
if ! flock -n 7; then
  echo "== another scripts/test.sh runs in $PWD; waiting for it to end" >&2
  flock 7
fi
export SONVIRE_WERROR=OFF
if [ "${CI:-}" = "true" ]; then SONVIRE_WERROR=ON; fi
export started quick=${SONVIRE_QUICK:-}
export logs=$PWD/test-logs
rm -rf "$logs"
mkdir -p "$logs"
started=$(date +%s)

# Time as "4 min 05 s".
span() { local s=$1; if [ "$s" -ge 60 ]; then printf '%d min %02d s' $(( s / 60 )) $(( s % 60 )); else printf '%d s' "$s"; fi; }

# Runs one stage: its output into its log, then printed whole (under one lock, so that two stages ending at
# once do not interleave), with its time. Its end leaves test-logs/NAME.passed or NAME.failed, which the
# stages after it wait for; a stage whose prerequisite failed is not run (and counts as failed).
#   stage NAME TITLE [low] [after PREREQUISITE...] -- COMMAND...     low: at nice 10
stage() {
  local name=$1 title=$2 status=0 t0 t1 need
  shift 2
  local needs=() priority=()
  if [ "${1:-}" = low ]; then priority=(nice -n 10); shift; fi
  if [ "${1:-}" = after ]; then
    shift
    while [ "$1" != -- ]; do needs+=("$1"); shift; done
  fi
  shift # --
  for need in "${needs[@]}"; do
    while [ ! -e "$logs/$need.passed" ] && [ ! -e "$logs/$need.failed" ]; do
      if compgen -G "$logs/*-lane.failed" >/dev/null; then
        report "$name" "== $title: not run, since a lane ended before its stages"
        touch "$logs/$name.failed"
        return 0
      fi
      sleep 1
    done
    if [ -e "$logs/$need.failed" ]; then
      report "$name" "== $title: not run, since \"$need\" failed"
      touch "$logs/$name.failed"
      return 0
    fi
  done
  t0=$(date +%s)
  # A child bash, so that set -e holds inside the stage whatever the caller's context. Its exit writes the
  # processor time of the processes it waited for (`times`: its own, then its children's), the stage's CPU.
  # Without the run's lock (fd 7), which no process that might outlive the run may hold.
  local cpu_file="$logs/.$name.cpu"
  rm -f "$cpu_file"
  ${priority[@]+"${priority[@]}"} bash -euo pipefail -c "trap 'times >$(printf '%q' "$cpu_file")' EXIT; $(declare -f); $(printf '%q ' "$@")" \
    >"$logs/$name.log" 2>&1 7>&- || status=$?
  t1=$(date +%s)
  local cpu="" seconds
  seconds=$(tr -s ' \n' '  ' <"$cpu_file" 2>/dev/null | sed 's/[ms]/ /g' |
            awk 'NF == 8 { printf "%d", $1 * 60 + $2 + $3 * 60 + $4 + $5 * 60 + $6 + $7 * 60 + $8 }' || true)
  case $seconds in '' | *[!0-9]*) ;; *) cpu=", CPU $(span "$seconds")" ;; esac
  if [ "$status" -eq 0 ]; then
    report "$name" "== $title" "== $title: passed in $(span $(( t1 - t0 )))$cpu (at $(span $(( t1 - started ))))"
    touch "$logs/$name.passed"
  else
    report "$name" "== $title" "== $title: FAILED (status $status) after $(span $(( t1 - t0 )))$cpu (at $(span $(( t1 - started ))))"
    touch "$logs/$name.failed"
  fi
}
report() { # NAME HEADER [FOOTER]: prints the header, the stage's log and the footer as one block
  local name=$1
  (
    flock 8
    echo "$2"
    if [ $# -ge 3 ]; then
      cat "$logs/$name.log"
      echo "$3"
    fi
  ) 8>"$logs/.print.lock"
}

# The sanitizer builds carry line tables only (-g1): their reports name each frame's file and line, and they
# compile a tenth faster than with full debug information (-g), with objects a third smaller.
export lines_only=-DCMAKE_CXX_FLAGS_DEBUG=-g1
build() { # build DIR [cmake args...] [-- targets...]
  local dir=$1; shift
  local args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; targets=("$@"); }
  cmake -S . -B "$dir" -G Ninja -DSONVIRE_WERROR=$SONVIRE_WERROR "${args[@]}" >/dev/null
  # Under the folder's lock: another script may build a target of the same folder meanwhile.
  flock "$dir/.build.lock" cmake --build "$dir" -j"$SONVIRE_JOBS" ${targets[@]+--target "${targets[@]}"}
}
asan_tests() {
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j"$SONVIRE_JOBS"
}
# The ThreadSanitizer build holds the worker's tests only (label "worker"), so only they are built.
tsan_build() {
  cmake -S . -B build-tsan -G Ninja -DSONVIRE_WERROR=$SONVIRE_WERROR -DSONVIRE_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug \
    -DSONVIRE_BENCH=OFF "$lines_only" >/dev/null
  local targets
  mapfile -t targets < <(ctest --test-dir build-tsan -N -L worker | sed -n 's/^ *Test *#[0-9]*: //p')
  [ ${#targets[@]} -gt 0 ] || { echo "no test of the label worker"; return 1; }
  cmake --build build-tsan -j"$SONVIRE_JOBS" --target "${targets[@]}"
}
tsan_tests() {
  TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure -j"$SONVIRE_JOBS" -L worker
}
fuzz() {
  # CI fuzzes from a fixed seed, so that its verdict depends on the code; run fuzz/run.sh by hand to explore.
  if [ "${CI:-}" = "true" ]; then export FUZZ_SEED=${FUZZ_SEED:-20261224}; fi
  bash fuzz/run.sh
}
windows_build() {
  # Windows is the target: its pass belongs to every run. The first run on a machine builds the Windows
  # toolchain into its cache (scripts/setup-windows.sh); later runs find it there.
  bash scripts/setup-windows.sh >/dev/null
  bash scripts/windows.sh
}

# The builds, the fuzzers and clang-tidy run at a lower priority (nice 10): they only fill the cores that the
# Windows lane, whose chain (toolchain, cross build, pass) is the longest, and the tests leave free, so
# neither that chain nor the tests' waits grow behind them.
native_lane() {
  stage build "build" low -- build build
  [ -e "$logs/build.passed" ] || return 0
  stage tests "tests" after build -- ctest --test-dir build --output-on-failure -j"$SONVIRE_JOBS" &
  local tests=$!
  if [ "$quick" != "1" ]; then
    stage asan-build "build with AddressSanitizer and UndefinedBehaviorSanitizer" low -- \
      build build-asan -DSONVIRE_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug -DSONVIRE_BENCH=OFF "$lines_only"
    stage asan-tests "tests under AddressSanitizer and UndefinedBehaviorSanitizer" after asan-build -- \
      asan_tests &
    local asan=$!
    stage tsan-build "build of the worker tests with ThreadSanitizer" low -- tsan_build
    stage tsan-tests "worker tests under ThreadSanitizer" after tsan-build -- tsan_tests &
    local tsan=$!
    stage fuzz "fuzz targets (build, replay of every seed and regression case, then fuzzing)" low -- fuzz
    stage tidy "clang-tidy" low after build -- bash scripts/tidy.sh build
    wait "$asan" "$tsan" || true
  fi
  wait "$tests" || true
}
windows_lane() {
  if bash scripts/setup-windows.sh --prefix >/dev/null 2>&1; then
    stage windows-build "Windows build" -- windows_build
  else
    stage windows-build "Windows toolchain (first run on this machine) and the Windows build" -- windows_build
  fi
  stage windows-tests "Windows test pass under Wine" after windows-build build -- \
    bash scripts/windows-test.sh build-windows
}

# An interrupted, terminated, hung-up or killed run ends every process it started. They are the lanes' trees
# and every process that carries the run's mark, SONVIRE_TEST_RUN, in its environment: a process passes it on
# to the processes it starts, so the mark finds those whose parent ended first (on Ctrl-C a tool may end
# before its children) and the daemons that Wine starts (its server, the prefix's services). They are taken
# first, then ended at once, so that no parent starts a next step in between (a script's own cleanup still
# runs); what has not ended 10 s later is killed.
export SONVIRE_TEST_RUN="$$.$(date +%s%N)"
tree() { local child; for child in $(pgrep -P "$1" 2>/dev/null); do tree "$child"; done; echo "$1"; }
marked() { # the processes that carry the run's mark (bash's own subshells carry it only in their variables)
  env -u SONVIRE_TEST_RUN grep -lzx "SONVIRE_TEST_RUN=$SONVIRE_TEST_RUN" /proc/[0-9]*/environ 2>/dev/null |
    sed 's|^/proc/||; s|/environ$||' || true
}
end_run() { # LANE...: ends the lanes' trees and every marked process; prints the names of those it ended
  local pids root _
  pids=$( { for root in "$@"; do tree "$root"; done; marked; } | sort -un | grep -vxF -e "$$" -e "$BASHPID" || true)
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086
  ps -o comm= -p "$(echo $pids | tr ' ' ,)" 2>/dev/null | sort | uniq -c | awk '{ printf "%s%s x%s", (NR > 1 ? ", " : ""), $2, $1 }'
  # shellcheck disable=SC2086
  kill $pids 2>/dev/null || true
  for _ in $(seq 100); do
    # shellcheck disable=SC2086
    kill -0 $pids 2>/dev/null || return 0
    sleep 0.1
  done
  # What still runs of them: a number that ended meanwhile may be another process's by now (pid_max is 32768
  # here, and builds start thousands of processes), so only lanes still this shell's own and marked processes.
  local still
  still=$( { for root in "$@"; do
               [ "$(ps -o ppid= -p "$root" 2>/dev/null | tr -d ' ')" != "$$" ] || tree "$root"
             done; marked; } | sort -un | grep -xF -f <(printf '%s\n' $pids) || true)
  # shellcheck disable=SC2086
  [ -z "$still" ] || kill -KILL $still 2>/dev/null || true
}
stop() { # STATUS
  trap - INT TERM HUP
  tell_guard end
  local ended
  ended=$(end_run "${lanes[@]}")
  echo "== stopped after $(span $(( $(date +%s) - started )))${ended:+; ended: $ended}" >&2
  exit "$1"
}
# SIGKILL cannot be trapped: a guard, a process of its own, ends the lanes when this shell ends without saying
# "end" first. It reads the lanes' ids from a pipe whose writing end only this shell holds, so that this shell's
# end, whatever ended it, ends the guard's input.
guard() {
  local line lanes=()
  # Not ended by the signals that stop this shell (Ctrl-C reaches every process of the terminal's group).
  trap '' INT TERM HUP
  while read -r line; do
    if [ "$line" = end ]; then return 0; fi
    lanes+=("$line")
  done
  local ended
  ended=$(end_run ${lanes[@]+"${lanes[@]}"})
  echo "== the test command was ended; so were its processes${ended:+: $ended}" >&2
}
# Writes a line to the guard; a guard that is gone (SIGKILL) fails the write, without ending this shell.
tell_guard() { (trap '' PIPE; printf '%s\n' "$@" >&6) 2>/dev/null || true; }
lanes=()
exec 6> >(guard)
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP
echo "== the stages (SONVIRE_JOBS=$SONVIRE_JOBS), each printed when it ends; logs in test-logs/"
declare -A lane_names
native_lane 6>&- &
lanes+=($!)
lane_names[$!]=native
if [ "$quick" != "1" ]; then
  windows_lane 6>&- &
  lanes+=($!)
  lane_names[$!]=windows
fi
tell_guard "${lanes[@]}"
# A lane that ends otherwise than by its own return (its shell killed, or a step of its own failed) counts as
# a failed stage, NAME-lane, and the stages that wait for a stage it has not ended give up (stage above).
for _ in "${lanes[@]}"; do
  status=0
  wait -n -p lane "${lanes[@]}" || status=$?
  if [ "$status" -ne 0 ]; then
    report "" "== the ${lane_names[$lane]} lane ended before its stages (status $status)"
    touch "$logs/${lane_names[$lane]}-lane.failed"
  fi
done
tell_guard end
exec 6>&-
# What the stages left running (a stand-in, a Wine server) ends with the run.
left=$(end_run)
[ -z "$left" ] || echo "== ended what the stages left running: $left"

failed=()
for f in "$logs"/*.failed; do [ -e "$f" ] && failed+=("$(basename "$f" .failed)"); done
if [ ${#failed[@]} -gt 0 ]; then
  echo "== FAILED: ${failed[*]} (after $(span $(( $(date +%s) - started ))))"
  exit 1
fi
echo "== every stage passed in $(span $(( $(date +%s) - started )))"
