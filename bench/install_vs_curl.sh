#!/usr/bin/env bash
# Update package installation: the installer's own steps (bench_install install: streamed download in pieces
# of at most 1 KiB with a log line and an event pass each, the progress bar moved at each whole percent, in
# a shown dialog; the signature check, the unpacking) against curl downloading the same package plus unzip
# unpacking it, from the same loopback stand-in, in the same interleaved rounds. Time and peak memory (maximum resident set size) of each
# process, for a 50 MB and a 200 MB package. The installer hashes the package as it arrives, so its "check"
# is the signature verification alone.
#
#   bash bench/install_vs_curl.sh [BUILD_DIR] [ROUNDS]
#
# Defaults: build-bench (configured and built here, release with debug info), 5 rounds. The packages are
# unpacked into a fresh folder inside the build folder (a real disk, not memory); the installer's log lines
# are written to a file there, as a program's standard error would be.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-5}

if [ ! -x "$build/bench/bench_install" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target bench_install >/dev/null
bench=$PWD/$build/bench/bench_install

work=$(mktemp -d "$PWD/$build/bench-install.XXXXXX")
declare -A version signature key
for mb in 50 200; do
  read -r version[$mb] signature[$mb] key[$mb] < <("$bench" make "$work/p$mb.zip" "$mb")
done
coproc SERVER { exec "$bench" serve "$work/p50.zip" "$work/p200.zip"; }
server_pid=$SERVER_PID
trap 'exec {SERVER[1]}>&- 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
read -r base ca <&"${SERVER[0]}"
export SONVIRE_CA_BUNDLE=$ca

# measure COMMAND... : runs the command under /usr/bin/time; sets wall (s) and rss (kB).
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt" ||
    { cat "$work/stderr.txt" >&2; return 1; }
  read -r wall rss <"$work/time.txt"
}
add() { awk -v a="$1" -v b="$2" 'BEGIN{print a+b}'; }

declare -A peak
for mb in 50 200; do
  size=$(stat -c %s "$work/p$mb.zip")
  echo "== ${mb} MB package ($size bytes), $rounds rounds: wall s / peak RSS kB"
  sum_ours=0 sum_base=0 peak[$mb]=0
  for r in $(seq 1 "$rounds"); do
    rm -rf "$work/ours" "$work/base" && mkdir "$work/ours" "$work/base"
    (cd "$work/ours" && SONVIRE_UPDATE_KEY=${key[$mb]} measure "$bench" install "$base/p$mb.zip" "${version[$mb]}" \
      "${signature[$mb]}" && echo "$wall $rss" >"$work/ours.txt" && cp "$work/stderr.txt" "$work/ours-log.txt" &&
      cp "$work/stdout.txt" "$work/ours-ms.txt")
    read -r ours_wall ours_rss <"$work/ours.txt"
    read -r _ dl ck up all <"$work/ours-ms.txt"
    lines=$(grep -c 'INFO: Download the package size: ' "$work/ours-log.txt")
    measure curl -s --cacert "$ca" -o "$work/base/p.zip" "$base/p$mb.zip"
    curl_wall=$wall curl_rss=$rss
    measure unzip -q -o "$work/base/p.zip" -d "$work/base/out"
    unzip_wall=$wall unzip_rss=$rss
    diff -r "$work/ours/temp/data" "$work/base/out/data" >/dev/null || { echo "unpacked trees differ" >&2; exit 1; }
    base_wall=$(add "$curl_wall" "$unzip_wall")
    printf "  round %d: installer %5.2f s %6d kB (download %d ms, check %d ms, unpack %d ms, %d piece lines)" \
      "$r" "$ours_wall" "$ours_rss" "$dl" "$ck" "$up" "$lines"
    printf " | curl %5.2f s %6d kB + unzip %5.2f s %6d kB = %5.2f s\n" \
      "$curl_wall" "$curl_rss" "$unzip_wall" "$unzip_rss" "$base_wall"
    sum_ours=$(add "$sum_ours" "$ours_wall")
    sum_base=$(add "$sum_base" "$base_wall")
    [ "$ours_rss" -gt "${peak[$mb]}" ] && peak[$mb]=$ours_rss
  done
  awk -v a="$sum_ours" -v b="$sum_base" -v n="$rounds" 'BEGIN{
    printf "  mean: installer %.2f s, curl + unzip %.2f s, ratio %.2f (target <= 1.5)\n", a/n, b/n, a/b }'
done
echo "== peak memory of the installer: 50 MB package ${peak[50]} kB, 200 MB package ${peak[200]} kB," \
  "difference $(( (peak[200] - peak[50]) / 1024 )) MB (target: a few MB)"
