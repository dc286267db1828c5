#!/usr/bin/env bash
# Song downloads: DownLoadMusic (bench_download) against curl -o of the same addresses from the same loopback
# stand-in, in the same interleaved rounds; time and peak memory (maximum resident set size) of each process.
#
#   bash bench/download_vs_curl.sh [BUILD_DIR] [ROUNDS] [MEGABYTES] [SMALL_SONGS]
#
# Defaults: build-bench (configured and built here, release with debug info), 5 rounds, 200 MB, 100 songs.
# Each timed DownLoadMusic process first fetches one small song untimed (see bench_download.cpp); its whole
# process time and peak memory include that.
# The files are written into a fresh folder inside the build folder (a real disk, not memory).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-5}
megabytes=${3:-200}
small=${4:-100}

if [ ! -x "$build/bench/bench_download" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target bench_download >/dev/null
bench=$build/bench/bench_download

work=$(mktemp -d "$PWD/$build/bench-download.XXXXXX")
coproc SERVER { exec "$bench" serve "$megabytes" "$small"; }
server_pid=$SERVER_PID
trap 'exec {SERVER[1]}>&- 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
read -r base ca <&"${SERVER[0]}"
export SONVIRE_CA_BUNDLE=$ca

# measure NAME COMMAND... : runs the command under /usr/bin/time; sets wall (s), rss (kB), inner (ms).
measure() {
  local out=$work/time.txt err=$work/err.txt
  /usr/bin/time -f "%e %M" -o "$out" "$@" >"$work/stdout.txt" 2>"$err" || { cat "$err" >&2; return 1; }
  read -r wall rss <"$out"
  inner=$(awk '/^ms /{print $2}' "$err")
  if [ -z "$inner" ]; then inner=$(cat "$work/stdout.txt"); inner=$(awk -v s="$inner" 'BEGIN{print s*1000}'); fi
}

echo "== one ${megabytes} MB song, $rounds rounds (wall s / transfer ms / peak RSS kB)"
sum_ours=0 sum_curl=0 sum_ours_wall=0 sum_curl_wall=0 sum_sync_wall=0
for r in $(seq 1 "$rounds"); do
  rm -f "$work"/*.mp3
  measure "$bench" fetch "$base/big.mp3" "$work" "$base/small/1.mp3"
  ours_ms=$inner ours_wall=$wall ours_rss=$rss
  measure curl -s --cacert "$ca" -o "$work/curl.mp3" -w '%{time_total}' "$base/big.mp3"
  curl_ms=$inner curl_wall=$wall curl_rss=$rss
  cmp -s "$work/curl.mp3" "$work/歌0 - bench.mp3" || { echo "downloaded files differ" >&2; exit 1; }
  # DownLoadMusic makes the song durable (QSaveFile syncs it to disk before it replaces the name); curl -o
  # followed by sync of the file does the same work.
  rm -f "$work/curl.mp3"
  measure sh -c 'curl -s --cacert "$1" -o "$2" "$3" && sync "$2"' sh "$ca" "$work/curl.mp3" "$base/big.mp3"
  sync_wall=$wall
  measure "$bench" fetch "$base/small/0.mp3" "$work" "$base/small/1.mp3"
  idle_rss=$rss
  printf "  round %d: DownLoadMusic %5.2f s %7.1f ms %6d kB | curl -o %5.2f s %7.1f ms %6d kB | curl -o + sync %5.2f s | one small song %6d kB\n" \
    "$r" "$ours_wall" "$ours_ms" "$ours_rss" "$curl_wall" "$curl_ms" "$curl_rss" "$sync_wall" "$idle_rss"
  sum_ours=$(awk -v a="$sum_ours" -v b="$ours_ms" 'BEGIN{print a+b}')
  sum_curl=$(awk -v a="$sum_curl" -v b="$curl_ms" 'BEGIN{print a+b}')
  sum_ours_wall=$(awk -v a="$sum_ours_wall" -v b="$ours_wall" 'BEGIN{print a+b}')
  sum_curl_wall=$(awk -v a="$sum_curl_wall" -v b="$curl_wall" 'BEGIN{print a+b}')
  sum_sync_wall=$(awk -v a="$sum_sync_wall" -v b="$sync_wall" 'BEGIN{print a+b}')
  last_growth=$((ours_rss - idle_rss))
done
awk -v a="$sum_ours" -v b="$sum_curl" -v c="$sum_ours_wall" -v d="$sum_curl_wall" -v e="$sum_sync_wall" 'BEGIN{
  printf "  time ratio DownLoadMusic / curl -o: %.3f (transfer), %.3f (whole processes); target <= 1.05\n", a/b, c/d
  printf "  time ratio DownLoadMusic / curl -o + sync: %.3f (whole processes)\n", c/e }'
echo "  peak memory added by the ${megabytes} MB song over one small song: $((last_growth / 1024)) MB (last round); target: a few MB"

echo "== $small small songs, one after another"
rm -f "$work"/*.mp3
measure "$bench" many "$base" "$small" "$work"
ours_total=$inner
curl_total=0
start=$(date +%s%N)
for i in $(seq 0 $((small - 1))); do
  t=$(curl -s --cacert "$ca" -o "$work/c$i.mp3" -w '%{time_total}' "$base/small/$i.mp3")
  curl_total=$(awk -v a="$curl_total" -v b="$t" 'BEGIN{print a+b*1000}')
done
curl_wall_ms=$(( ($(date +%s%N) - start) / 1000000 ))
awk -v a="$ours_total" -v b="$curl_total" -v c="$curl_wall_ms" -v n="$small" 'BEGIN{
  printf "  per song: DownLoadMusic %.3f ms | curl time_total %.3f ms (whole curl process %.3f ms)\n", a/n, b/n, c/n
  printf "  ratio to curl time_total: %.3f\n", a/b }'
