#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs every
# one: first over its committed seeds and regression cases, then fuzzing. Fails on any crash, hang, leak or
# broken property; each failing input is copied into fuzz/regressions/<target>/, to be committed, so that
# every later run replays it.
#
# The fuzzing after the replay has a wall-clock budget for all targets together, shared out among them by
# the number of jobs: a machine with few cores fuzzes each target for a shorter time, not for longer in all.
#
#   fuzz/run.sh [TARGET...]      all targets (fuzz_*) by default
#   FUZZ_BUDGET=120              seconds of fuzzing of all targets together, wall clock (default 120): the
#                                targets run in rounds of JOBS at a time, each for BUDGET / rounds seconds
#                                (at least 5)
#   FUZZ_TIME=600 fuzz/run.sh    seconds of fuzzing per target instead (0 replays only), to explore by hand
#   SONVIRE_JOBS=4               targets run at the same time, and compile jobs (default: the number of cores)
#   FUZZ_BUILD=build-fuzz        the build folder
#   FUZZ_SEED=N                  the fuzzers' random seed (default: a new one each run); the same seed makes
#                                the same inputs, so a failure then comes from the code, not from luck
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${SONVIRE_JOBS:-$(nproc)}
build=${FUZZ_BUILD:-build-fuzz}
case $build in /*) ;; *) build=$root/$build ;; esac

export CC=clang CXX=clang++
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g" -DSONVIRE_FUZZ=ON \
  -DSONVIRE_SANITIZE=address,undefined -DSONVIRE_WERROR="${SONVIRE_WERROR:-OFF}" >/dev/null
cmake --build "$build" --target fuzzers -j"$jobs"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in "$build"/fuzz/fuzz_*; do [ -f "$f" ] && [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz/run.sh: no fuzz target in $build/fuzz" >&2; exit 1; }
if [ -n "${FUZZ_TIME:-}" ]; then
  time_per_target=$FUZZ_TIME
else
  # The targets run in rounds of JOBS at a time; each round takes one target's time.
  rounds=$(( (${#targets[@]} + jobs - 1) / jobs ))
  time_per_target=$(( ${FUZZ_BUDGET:-120} / rounds ))
  [ "$time_per_target" -ge 5 ] || time_per_target=5
fi
echo "fuzz: ${#targets[@]} targets, $jobs at a time, ${time_per_target} s of fuzzing each after the replay"

# Leaks are checked after every input (libFuzzer); not at exit, where Qt's objects of a whole run remain.
# A smaller quarantine than the default keeps a dozen targets running side by side within a few GB.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:leak_check_at_exit=0:allocator_may_return_null=1:quarantine_size_mb=64
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
mkdir -p "$build/fuzz-logs"

run_one() { # TARGET: replay, then fuzz; the log goes to fuzz-logs/TARGET.log
  local t=$1 bin="$build/fuzz/$1" seeds="$root/fuzz/corpus/$1" regress="$root/fuzz/regressions/$1"
  local work="$build/fuzz-corpus/$1" art="$build/fuzz-artifacts/$1/" log="$build/fuzz-logs/$1.log"
  rm -rf "$art"
  mkdir -p "$work" "$art" "$build/fuzz-replay"
  local dict=()
  [ -f "$root/fuzz/dict/$t.dict" ] && dict=(-dict="$root/fuzz/dict/$t.dict")
  local known=()
  for d in "$seeds" "$regress"; do
    [ -d "$d" ] && while IFS= read -r -d '' f; do known+=("$f"); done < <(find "$d" -type f -print0)
  done
  {
    echo "== $t: replaying ${#known[@]} seeds and regression cases"
    if [ ${#known[@]} -gt 0 ]; then "$bin" -timeout=10 -artifact_prefix="$build/fuzz-replay/" "${known[@]}" || return 1; fi
    if [ "$time_per_target" -gt 0 ]; then
      echo "== $t: fuzzing for ${time_per_target}s"
      local corpora=("$work")
      [ -d "$seeds" ] && corpora+=("$seeds")
      [ -d "$regress" ] && corpora+=("$regress")
      local seed=()
      [ -n "${FUZZ_SEED:-}" ] && seed=(-seed="$FUZZ_SEED")
      "$bin" -max_total_time="$time_per_target" -timeout=10 -rss_limit_mb=2048 -max_len=65536 "${seed[@]}" \
        -artifact_prefix="$art" -print_final_stats=1 "${dict[@]}" "${corpora[@]}" || return 1
    fi
  } >"$log" 2>&1
}

pids=() names=()
failed=()
wait_one() {
  local i=$1
  if ! wait "${pids[$i]}"; then failed+=("${names[$i]}"); fi
}
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_one "$t" &
  pids+=($!) names+=("$t")
done
for i in "${!pids[@]}"; do wait_one "$i"; done

for t in "${targets[@]}"; do
  stats=$(grep -E '^stat::number_of_executed_units' "$build/fuzz-logs/$t.log" | awk '{print $2}' || true)
  printf '%-28s %s\n' "$t" "${stats:+$stats runs}"
done

if [ ${#failed[@]} -gt 0 ]; then
  for t in "${failed[@]}"; do
    echo "---- $t FAILED; the end of $build/fuzz-logs/$t.log:" >&2
    tail -40 "$build/fuzz-logs/$t.log" >&2
    mkdir -p "fuzz/regressions/$t"
    for a in "$build/fuzz-artifacts/$t"/*; do
      [ -f "$a" ] || continue
      cp "$a" "fuzz/regressions/$t/"
      echo "failing input kept as fuzz/regressions/$t/$(basename "$a"): commit it" >&2
    done
  done
  exit 1
fi
echo "all ${#targets[@]} fuzz targets passed"
