#!/usr/bin/env bash
# The test command's own machinery (scripts/test.sh): its two lanes, their end, their failures and its job
# count, run in a copy of the command whose stages are stand-ins (the tools and scripts it calls, replaced by
# one script that records each call and then passes, fails or hangs as the case asks). What a stage does
# itself is the business of the stage's own tests.
#
#   bash tests/scripts/test_command.sh [SCRIPTS_TEST_SH]    (default: scripts/test.sh beside this folder)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
command=${1:-$here/../../scripts/test.sh}
work=$(mktemp -d "${TMPDIR:-/tmp}/sonvire test command.XXXXXX")
failures=0
cleanup() {
  local status=$? pid
  # Whatever a failed case left running.
  for pid in $(cat "$work"/*/calls 2>/dev/null | cut -d ' ' -f 2); do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

fail() { echo "FAIL: $case: $*"; failures=$(( failures + 1 )); }

# A copy of the command in a fresh folder (a path with a blank), its stages stand-ins.
clone() {
  local d=$work/$1
  mkdir -p "$d/scripts" "$d/fuzz" "$d/bin"
  cp "$command" "$d/scripts/test.sh"
  cat >"$d/stage" <<'STAGE'
#!/usr/bin/env bash
# stage ROLE ARGS...: a stand-in of a tool or script. Its call goes into calls ("ROLE PID"); then it passes,
# or fails when ROLE is in STAGE_FAIL, or runs until it is ended (with a child, which must end too) when ROLE is
# in STAGE_HANG.
root=$(cd "$(dirname "$0")" && pwd)
role=$1; shift
case $role in
  cmake) # a configure step makes the build folder; a build is a stage
    if [ "${1:-}" != --build ]; then
      while [ $# -gt 0 ]; do if [ "$1" = -B ]; then mkdir -p "$2"; fi; shift; done
      exit 0
    fi
    role=build:$(basename "$2") ;;
  ctest)
    role=ctest:$(basename "$2")
    for a in "$@"; do if [ "$a" = -N ]; then echo "  Test #1: test_worker_x"; exit 0; fi; done ;;
  setup-windows) if [ "${1:-}" = --prefix ]; then echo /toolchain; exit 0; fi ;;
esac
echo "$role $$" >>"$root/calls"
for r in ${STAGE_FAIL:-}; do if [ "$r" = "$role" ]; then echo "$role fails"; exit 3; fi; done
for r in ${STAGE_HANG:-}; do
  if [ "$r" = "$role" ]; then
    sleep 1000 &
    echo "$role-child $!" >>"$root/calls"
    wait
    exit 0
  fi
done
STAGE
  chmod +x "$d/stage"
  local s
  for s in setup-windows windows windows-test tidy; do
    printf '#!/usr/bin/env bash\nexec "$(dirname "$0")/../stage" %s "$@"\n' "$s" >"$d/scripts/$s.sh"
  done
  printf '#!/usr/bin/env bash\nexec "$(dirname "$0")/../stage" fuzz "$@"\n' >"$d/fuzz/run.sh"
  printf 'exit 0\n' >"$d/scripts/setup.sh"
  for s in cmake ctest; do
    printf '#!/usr/bin/env bash\nexec "$(dirname "$0")/../stage" %s "$@"\n' "$s" >"$d/bin/$s"
    chmod +x "$d/bin/$s"
  done
  touch "$d/calls"
  echo "$d"
}

# Runs the command of clone $1 in the background with the environment given after it (not the quick pass nor
# CI's of a test command that runs this test); sets run_pid, the command's own shell (in a session of its own
# when $session is setsid). Its output goes into $1/out. SIGINT is not ignored in it (a background job's
# would be).
start() {
  local d=$1; shift
  (cd "$d" && exec env -u SONVIRE_QUICK -u CI PATH="$d/bin:$PATH" SONVIRE_JOBS=2 "$@" env --default-signal=INT ${session:-} \
     bash scripts/test.sh \
     >"$d/out" 2>&1) &
  run_pid=$!
}
# Waits up to 60 s until every role given has been called in clone $1.
wait_calls() {
  local d=$1 role _
  shift
  for _ in $(seq 600); do
    local missing=0
    for role in "$@"; do grep -q "^$role " "$d/calls" || missing=1; done
    [ "$missing" -eq 1 ] || return 0
    sleep 0.1
  done
  return 1
}
# The processes of the clone's calls that are still alive, after up to 10 s.
alive_after() {
  local d=$1 _ left
  for _ in $(seq 100); do
    left=$(while read -r role pid; do if kill -0 "$pid" 2>/dev/null; then echo "$role"; fi; done <"$d/calls")
    [ -n "$left" ] || return 0
    sleep 0.1
  done
  echo "$left" | tr '\n' ' '
  return 1
}
# The status of the background run, waited for up to 30 s (then it is taken as hanging: 999).
status_of() {
  local _
  for _ in $(seq 300); do
    if ! kill -0 "$run_pid" 2>/dev/null; then wait "$run_pid"; return $?; fi
    sleep 0.1
  done
  return 999
}

# A run whose stages all pass: every stage of both lanes was called, status 0.
case="all stages pass"
d=$(clone pass)
start "$d"
status=0; status_of || status=$?
[ "$status" -eq 0 ] || fail "status $status: $(tail -n 5 "$d/out")"
for role in build:build ctest:build build:build-asan ctest:build-asan build:build-tsan ctest:build-tsan fuzz tidy \
            windows windows-test; do
  grep -q "^$role " "$d/calls" || fail "$role was not run"
done

# A stage failing in one lane while the other runs: the other lane's stages still run to their end, the
# failure is named and the status is 1; a stage after the failed one does not run.
for entry in "windows|windows-build" "build:build-asan|asan-build" "ctest:build|tests"; do
  role=${entry%|*} stage=${entry#*|}
  case="$role fails"
  d=$(clone "fail-${stage}")
  start "$d" STAGE_FAIL="$role"
  status=0; status_of || status=$?
  [ "$status" -eq 1 ] || fail "status $status, not 1"
  grep -q "^== FAILED: .*\\b$stage\\b" "$d/out" || fail "the summary does not name $stage: $(tail -n 2 "$d/out")"
  left=$(alive_after "$d") || fail "still running: $left"
done
case="the Windows build fails"
grep -q '^windows-test ' "$work/fail-windows-build/calls" && fail "the Windows pass ran after its build failed"
grep -q '^tidy ' "$work/fail-windows-build/calls" || fail "the native lane did not run to its end"

# The top shell interrupted, terminated, hung up or killed (SIGKILL, which it cannot trap) while a stage of
# each lane runs: every process of both lanes ends, and the status tells that it was stopped.
for entry in INT:130 TERM:143 HUP:129 KILL:137; do
  signal=${entry%:*} want=${entry#*:}
  case="SIG$signal of the top shell"
  d=$(clone "signal-$signal")
  start "$d" STAGE_HANG="ctest:build windows-test build:build-asan"
  if ! wait_calls "$d" ctest:build-child windows-test-child build:build-asan-child; then
    fail "the hanging stages did not start: $(cat "$d/calls" "$d/out"; ls "$d/test-logs")"; continue
  fi
  top=$run_pid
  [ -n "$top" ] || { fail "no top shell"; continue; }
  kill -s "$signal" "$top"
  left=$(alive_after "$d") || fail "still running: $left"
  status=0; status_of || status=$?
  [ "$status" -eq "$want" ] || fail "status $status, not $want"
done

# Ctrl-C in a terminal: SIGINT to every process of the run's process group at once.
case="SIGINT of the whole process group"
d=$(clone group-INT)
session=setsid start "$d" STAGE_HANG="ctest:build windows-test build:build-asan"
if wait_calls "$d" ctest:build-child windows-test-child build:build-asan-child; then
  top=$run_pid
  [ "$(ps -o pgid= -p "$top" | tr -d ' ')" = "$top" ] || fail "the run has no process group of its own"
  kill -INT -- "-$top"
  left=$(alive_after "$d") || fail "still running: $left"
  status=0; status_of || status=$?
  [ "$status" -eq 130 ] || fail "status $status, not 130"
else
  fail "the hanging stages did not start"
fi

# A lane that ends before its stages (its shell killed): the run fails, naming it, and does not hang.
case="the native lane killed"
d=$(clone lane-killed)
start "$d" STAGE_HANG="build:build-asan"
if wait_calls "$d" build:build-asan-child; then
  top=$run_pid
  # The lane: the ancestor of the hanging stage that the top shell started.
  lane=$(grep '^build:build-asan ' "$d/calls" | cut -d ' ' -f 2)
  while [ -n "$lane" ] && [ "$(ps -o ppid= -p "$lane" | tr -d ' ')" != "$top" ]; do
    lane=$(ps -o ppid= -p "$lane" | tr -d ' ')
  done
  [ -n "$lane" ] || fail "no lane found"
  kill -KILL "$lane"
  status=0; status_of || status=$?
  [ "$status" -eq 1 ] || fail "status $status, not 1: $(tail -n 2 "$d/out")"
  grep -q '^== FAILED: .*native' "$d/out" || fail "the summary does not name the native lane: $(tail -n 2 "$d/out")"
else
  fail "the hanging stage did not start"
fi

# The job count: a number from 1 up, of at most four digits; anything else is refused before a stage runs.
for entry in "0:2" "abc:2" "-1:2" "2x:2" "08:2" "99999999999999999999:2" "1:0" "16:0"; do
  value=${entry%:*} want=${entry#*:}
  case="SONVIRE_JOBS=$value"
  d=$(clone "jobs-$value")
  start "$d" SONVIRE_JOBS="$value" SONVIRE_QUICK=1
  status=0; status_of || status=$?
  [ "$status" -eq "$want" ] || fail "status $status, not $want: $(tail -n 1 "$d/out")"
  if [ "$want" -ne 0 ] && [ -s "$d/calls" ]; then fail "a stage ran: $(cat "$d/calls")"; fi
done

# A second run in the same clone waits for the first, and then runs whole.
case="two runs in one clone"
d=$(clone twice)
start "$d" STAGE_HANG="ctest:build"
first=$run_pid
wait_calls "$d" ctest:build-child || fail "the first run's tests did not start"
start "$d"
second=$run_pid
for _ in $(seq 50); do grep -q 'another scripts/test.sh runs' "$d/out" && break; sleep 0.1; done
grep -q 'another scripts/test.sh runs' "$d/out" || fail "the second run does not say that it waits"
[ "$(grep -c '^build:build ' "$d/calls")" -eq 1 ] || fail "the second run built while the first ran"
kill "$(grep '^ctest:build-child ' "$d/calls" | cut -d ' ' -f 2)"
run_pid=$first; status=0; status_of || status=$?
[ "$status" -eq 0 ] || fail "the first run: status $status"
run_pid=$second; status=0; status_of || status=$?
[ "$status" -eq 0 ] || fail "the second run: status $status: $(tail -n 2 "$d/out")"
[ "$(grep -c '^build:build ' "$d/calls")" -eq 2 ] || fail "the second run did not build"

if [ "$failures" -gt 0 ]; then echo "test_command: $failures failures"; exit 1; fi
echo "test_command: every case passed"
