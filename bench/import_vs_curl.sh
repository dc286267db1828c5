#!/usr/bin/env bash
# Playlist import: a whole import (bench_import run: the KuGou page read, then one lookup per id with N at
# once over kept connections) against curl posting the same lookups, with the same headers, to the same
# loopback stand-in, once with --parallel --parallel-max N and once one after another (one curl process
# each, so that curl keeps its connections too), in the same interleaved rounds; at each service latency.
# Ours is the import's own time inside its process, from the page read to the last answer, of the second
# import of the process: the first one also loads the libraries' code, which a window has done at its first
# request; it is shown beside. curl's figure is
# its whole process, its start included; it trusts the test authority alone (given the system's bundle as
# well, curl reads it again for every transfer and takes two to three times as long).
#
#   bash bench/import_vs_curl.sh [BUILD_DIR] [ROUNDS] [IDS] [N] [LATENCIES]
#
# Defaults: build-bench (configured and built here, release with debug info), 5 rounds, 200 ids, N 4,
# latencies "0 50" (ms that the service waits before each answer).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-5}
ids=${3:-200}
n=${4:-4}
latencies=${5:-0 50}

if [ ! -x "$build/bench/bench_import" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target bench_import >/dev/null
bench=$build/bench/bench_import
work=$(mktemp -d "$PWD/$build/bench-import.XXXXXX")
server_pid=""
# The stand-in serves until its input ends: both the copy and the coprocess's own end of the pipe closed.
stop_server() {
  if [ -n "$server_pid" ]; then
    exec {server_in}>&- 2>/dev/null || true
    exec {SERVER[1]}>&- 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT

# Milliseconds between two readings of $EPOCHREALTIME (read without starting a process).
elapsed_ms() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.1f", (b-a)*1000}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END{print (NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2}'; }

for latency in $latencies; do
  coproc SERVER { exec "$bench" serve "$ids" "$latency"; }
  server_pid=$SERVER_PID
  exec {server_in}>&"${SERVER[1]}"
  read -r kugou lookup ca <&"${SERVER[0]}"
  peak() { local p; echo peak >&"$server_in"; read -r p <&"${SERVER[0]}"; echo "$p"; }

  # One curl configuration of all the lookups, as the import sends them.
  config=$work/lookups-$latency.cfg
  : >"$config"
  for i in $(seq 1 "$ids"); do
    [ "$i" = 1 ] || echo next >>"$config"
    cat >>"$config" <<EOF
url = "$lookup"
data = "input=b$i&filter=id&type=kugou&page=1"
header = "Content-Type: application/x-www-form-urlencoded; charset=UTF-8"
header = "X-Requested-With: XMLHttpRequest"
user-agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/94.0.4606.71 Safari/537.36 Edg/94.0.992.38"
cacert = "$ca"
output = "/dev/null"
EOF
  done

  echo "== $ids ids, $n lookups at once, service latency $latency ms, $rounds rounds (ms)"
  ours=() colds=() pars=() seqs=()
  peak >/dev/null
  for r in $(seq 1 "$rounds"); do
    out=$(SONVIRE_KUGOU_URL=$kugou SONVIRE_LOOKUP_URL=$lookup SONVIRE_CA_BUNDLE=$ca "$bench" run "$n")
    read -r _ cold one _ found <<<"$out"
    [ "$found" = "$ids" ] || { echo "the import found $found of $ids songs" >&2; exit 1; }
    peak_ours=$(peak)
    t0=$EPOCHREALTIME; curl -s --no-progress-meter --parallel --parallel-max "$n" -K "$config"; t1=$EPOCHREALTIME
    par=$(elapsed_ms "$t0" "$t1")
    peak_par=$(peak)
    t0=$EPOCHREALTIME; curl -s --no-progress-meter -K "$config"; t1=$EPOCHREALTIME
    seq=$(elapsed_ms "$t0" "$t1")
    peak_seq=$(peak)
    printf "  round %d: import %8.1f (first of its process %6.1f) | curl --parallel-max %d %8.1f | curl one after another %8.1f | connections at once: %d, %d, %d\n" \
      "$r" "$one" "$cold" "$n" "$par" "$seq" "$peak_ours" "$peak_par" "$peak_seq"
    ours+=("$one") colds+=("$cold") pars+=("$par") seqs+=("$seq")
  done
  mc=$(median "${colds[@]}") mo=$(median "${ours[@]}") mp=$(median "${pars[@]}") ms=$(median "${seqs[@]}")
  awk -v a="$mo" -v b="$mp" -v c="$ms" -v d="$mc" -v n="$n" 'BEGIN{
    printf "  medians: import %.1f ms (first of its process %.1f ms), curl --parallel-max %d %.1f ms, curl one after another %.1f ms\n", a, d, n, b, c
    printf "  import / curl --parallel-max %d: %.3f (target <= 1.25); import / curl one after another: %.3f\n", n, a/b, a/c }'
  stop_server
done
