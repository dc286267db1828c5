#!/usr/bin/env bash
# Takes the README's screenshots from the real program under Xvfb: the main window with a filled result table
# and a running download, and the settings page. The search runs against the demo song lookup service that
# scripts/run.sh starts; the window is driven with xdotool like a user would.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-$root/docs}
mkdir -p "$out"

bash scripts/setup.sh
display=:77
Xvfb $display -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
work=$(mktemp -d)
cleanup() {
  kill "${run_pid:-}" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
sleep 1

bash scripts/run.sh >"$work/run.log" 2>&1 &
run_pid=$!

win=""
for _ in $(seq 600); do
  win=$(xdotool search --onlyvisible --name "^Sonvire V" 2>/dev/null | head -n 1 || true)
  [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || { echo "screenshots.sh: the main window did not appear" >&2; cat "$work/run.log" >&2; exit 1; }
sleep 1
xdotool windowmove "$win" 0 0
sleep 0.5

click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep "${3:-0.5}"; }

# Query input, then the get-info button, then the next-page button: two pages of hits.
click 360 58
xdotool type --delay 50 "月光"
click 550 88 2
import -window "$win" "$out/main-window.png"
click 350 383 2
# Check the next rows too (column 0 holds the check boxes), then download.
for y in 183 214 245 276 307; do click 141 "$y" 0.3; done
click 561 450 3
import -window "$win" "$out/main-window-downloaded.png"
# The settings page.
click 50 113 1
import -window "$win" "$out/settings-page.png"
echo "screenshots.sh: wrote $out/main-window.png, main-window-downloaded.png, settings-page.png"
