#!/usr/bin/env bash
# Closing the window during a cover check, through the real main.exe under Xvfb (see bench/bench_close.cpp):
# the milliseconds from the close to the program's exit, for the costliest covers that pass the check.
#
#   bash bench/close_during_cover.sh [BUILD_DIR] [ROUNDS] [PERCENT...]
#
# Defaults: build-bench (configured and built here, release with debug info), 5 rounds per cover and share,
# the window closed at 10, 50 and 90 % of the check's CPU time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-5}
shift $(( $# < 2 ? $# : 2 ))

# shellcheck source=scripts/lib.sh
. scripts/lib.sh
install_missing xvfb xauth xdotool libx11-dev
# Configured again each time, so that a tree configured before Xlib's headers were there gets bench_close.
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"${SONVIRE_JOBS:-$(nproc)}" --target sonvire bench_close >/dev/null

work=$(mktemp -d)
# Xvfb picks a free display itself and says which; no window manager: the close is sent as one sends it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "close_during_cover.sh: Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(head -n 1 "$work/display") "$build/bench/bench_close" "$PWD/$build/bin/main.exe" "$rounds" "$@"
