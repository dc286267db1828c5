#!/usr/bin/env bash
# Lookup round trip: MusicDownLoad against curl posting the same request to the same loopback stand-in.
#
#   bash bench/lookup_vs_curl.sh [BUILD_DIR] [RUNS]
#
# Defaults: build-bench (configured and built here, release with debug info), 200 runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${2:-200}
if [ ! -x "$build/bench/bench_lookup" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target bench_lookup >/dev/null
exec "$build/bench/bench_lookup" "$runs" curl
