#!/usr/bin/env bash
# Large batches: a download worker run with one song at a time, the same with N songs at once, and
# curl --parallel --parallel-max N, on the same addresses of one loopback stand-in that gives each connection
# RATE KiB/s, in the same interleaved rounds; then the worker's peak memory (maximum resident set size) for a
# small and a large batch of the same songs served unpaced.
#
#   bash bench/batch_vs_curl.sh [BUILD_DIR] [ROUNDS] [SONGS] [N] [KIB] [RATE] [LARGE]
#
# Defaults: build-bench (configured and built here, release with debug info), 5 rounds, 12 songs, N 4,
# songs of 512 KiB, 1024 KiB/s per connection, and 1,000 songs for the large batch of the memory figures.
# The files are written into a fresh folder inside the build folder (a real disk, not memory).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-5}
songs=${3:-12}
n=${4:-4}
kib=${5:-512}
rate=${6:-1024}
large=${7:-1000}

if [ ! -x "$build/bench/bench_batch" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target bench_batch >/dev/null
bench=$build/bench/bench_batch

work=$(mktemp -d "$PWD/$build/bench-batch.XXXXXX")
coproc PACED { exec "$bench" serve "$kib" "$rate"; }
paced_pid=$PACED_PID
exec {paced_in}>&"${PACED[1]}"
read -r base ca <&"${PACED[0]}"
# The stand-in serves until its input ends: both the copy and the coprocess's own end of the pipe are closed.
trap 'exec {paced_in}>&- 2>/dev/null || true; exec {PACED[1]}>&- 2>/dev/null || true
      wait "$paced_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
export SONVIRE_CA_BUNDLE=$ca

# measure COMMAND... : runs the command under /usr/bin/time; sets wall (s), rss (kB), inner (ms).
measure() {
  local out=$work/time.txt err=$work/err.txt
  /usr/bin/time -f "%e %M" -o "$out" "$@" >/dev/null 2>"$err" || { cat "$err" >&2; return 1; }
  read -r wall rss <"$out"
  inner=$(awk '/^ms /{print $2}' "$err")
}
# The most connections open at once on the paced stand-in since the last call.
peak() { local p; echo peak >&"$paced_in"; read -r p <&"${PACED[0]}"; echo "$p"; }

curl_args=()
for i in $(seq 0 $((songs - 1))); do curl_args+=(-o "$work/curl/$i.mp3" "$base/song/$i.mp3"); done
mkdir -p "$work/ours" "$work/curl"

echo "== $songs songs of $kib KiB, $rate KiB/s per connection, $rounds rounds (ms)"
ones=() manys=() curls=()
peak >/dev/null
for r in $(seq 1 "$rounds"); do
  measure "$bench" run "$base/song" "$songs" 1 "$work/ours"; one=$inner; peak_one=$(peak)
  measure "$bench" run "$base/song" "$songs" "$n" "$work/ours"; many=$inner; peak_many=$(peak)
  rm -f "$work"/curl/*.mp3
  start=$(date +%s%N)
  curl -s --no-progress-meter --cacert "$ca" --parallel --parallel-max "$n" "${curl_args[@]}" 2>/dev/null
  par=$(( ($(date +%s%N) - start) / 1000 ))
  par=$(awk -v u="$par" 'BEGIN{print u/1000}'); peak_curl=$(peak)
  cmp -s "$work/curl/0.mp3" "$work/ours/歌0 - bench.mp3" || { echo "downloaded files differ" >&2; exit 1; }
  printf "  round %d: one at a time %8.1f | %d at once %8.1f | curl --parallel-max %d %8.1f | connections at once: %d, %d, %d\n" \
    "$r" "$one" "$n" "$many" "$n" "$par" "$peak_one" "$peak_many" "$peak_curl"
  ones+=("$one") manys+=("$many") curls+=("$par")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END{print (NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2}'; }
m1=$(median "${ones[@]}") mn=$(median "${manys[@]}") mc=$(median "${curls[@]}")
awk -v a="$m1" -v b="$mn" -v c="$mc" -v n="$n" 'BEGIN{
  printf "  medians: one at a time %.1f ms, %d at once %.1f ms, curl --parallel-max %d %.1f ms\n", a, n, b, n, c
  printf "  %d at once / one at a time: %.3f (target <= 0.35)\n", n, b/a
  printf "  %d at once / curl --parallel-max %d: %.3f (target <= 1.25)\n", n, n, b/c }'

echo "== peak memory, $n at once, unpaced (kB)"
for count in "$songs" "$large"; do
  measure "$bench" run "$base/fast" "$count" "$n" "$work/ours"
  printf "  %5d songs: %6d kB in %.1f ms\n" "$count" "$rss" "$inner"
done
