#!/usr/bin/env bash
# Takes the README's screenshots from the real program under Xvfb: the main window with a filled result table
# and a running download, a saved row's context menu, failed songs with the retry, the settings page, songs
# skipped as already saved, the playlist import dialog and the table it fills, and the update dialog. The
# search and the import run against the demo stand-in that scripts/run.sh starts; the window is driven with
# xdotool like a user would. The update dialog comes from main.exe started in a program folder of its own,
# against a second demo stand-in that also offers a newer version.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh
root=$PWD
out=${1:-$root/docs}
mkdir -p "$out"

bash scripts/setup.sh
# The first free display from :77 on (other programs may hold one), or SONVIRE_DISPLAY when set.
display=${SONVIRE_DISPLAY:-}
if [ -z "$display" ]; then
  for n in $(seq 77 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=:$n; break; fi
  done
fi
Xvfb $display -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
work=$(mktemp -d)
cleanup() {
  [ -z "${update_pid:-}" ] || end_own "${update_pid:-}"
  [ -z "${standin_pid:-}" ] || end_own "${standin_pid:-}"
  [ -z "${run_pid:-}" ] || end_own "${run_pid:-}"
  end_own "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
sleep 1

# Waits for a visible window whose title matches the pattern $1 and prints its id.
find_window() {
  local found=""
  for _ in $(seq 600); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$found" ] && break
    sleep 0.2
  done
  echo "$found"
}

bash scripts/run.sh >"$work/run.log" 2>&1 &
run_pid=$!

win=$(find_window "^Sonvire V")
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
click 561 450 1.6
import -window "$win" "$out/main-window-downloading.png"
sleep 8
import -window "$win" "$out/main-window-downloaded.png"
# The context menu of a saved row (row 0): "播放" and "打开所在文件夹" enabled.
xdotool mousemove --window "$win" 250 152 click 3
sleep 1
import -window root -crop 620x470+0+0 "$out/main-window-saved-menu.png"
xdotool key Escape
sleep 0.3
# Failed songs: scroll to rows 7 to 13, check only rows 9 to 13 (the demo's song without an address is row 9,
# the one its server refuses row 13) and download them. The tooltip of a failed row says why, and the table's
# context menu offers the retry. Tooltips and menus are windows of their own, so these come from the screen.
click 561 416 0.3
click 561 416 0.3
for _ in 1 2; do xdotool mousemove --window "$win" 350 250 click 5; sleep 0.3; done
for y in 214 245 276 307 338; do click 141 "$y" 0.3; done
click 561 450 1
sleep 7
xdotool mousemove --window "$win" 495 214
sleep 0.3
xdotool mousemove --window "$win" 497 216
sleep 2
import -window root -crop 620x470+0+0 "$out/main-window-failed.png"
xdotool mousemove --window "$win" 300 300 click 3
sleep 1
import -window root -crop 620x470+0+0 "$out/main-window-retry.png"
xdotool key Escape
sleep 0.3
# The settings page.
click 50 113 1
import -window "$win" "$out/settings-page.png"
# "跳过已下载的歌曲" on, the same rows again: the songs saved by the run before read "已存在"; then off again,
# as the program folder had it.
click 470 297 0.5
click 50 63 1
click 561 450 1
sleep 5
import -window "$win" "$out/main-window-skipped.png"
click 50 113 1
click 470 297 0.5
# The playlist import: back to the search page, Tools → 导入歌单… (Ctrl+I), the address of the demo's KuGou
# collection, OK, and the table it fills.
click 50 63 1
xdotool key ctrl+i
importer=$(find_window "^导入歌单$")
[ -n "$importer" ] || { echo "screenshots.sh: the import dialog did not appear" >&2; cat "$work/run.log" >&2; exit 1; }
sleep 0.5
# Keys go to the window under the pointer.
xdotool mousemove --window "$importer" 300 20
xdotool type --delay 20 "https://www.kugou.com/yy/special/single/2026.html"
sleep 0.5
import -window "$importer" "$out/import-dialog.png"
xdotool key Return
for _ in $(seq 100); do
  xdotool search --onlyvisible --name "^导入歌单$" >/dev/null 2>&1 || break
  sleep 0.2
done
sleep 1
import -window "$win" "$out/main-window-imported.png"

# The first program ends (and run.sh with it), so that only the update dialog is on the screen.
program_pid=$(xdotool getwindowpid "$win" 2>/dev/null || true)
if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
for _ in $(seq 150); do
  own_alive "$run_pid" || break
  sleep 0.2
done
end_own "$run_pid"
wait "$run_pid" 2>/dev/null || true
run_pid=""

# The update dialog: the gate shows it before the main window.
offer=$work/offer
mkdir -p "$offer/program"
cp -r build/bin/material "$offer/program/"
start_standin build/bin/sonvire-standin "$offer" "$work/standin.log" --offer-update 1.0.3.0 \
  --update-env "$offer/env" || { echo "screenshots.sh: the update stand-in did not start" >&2; exit 1; }
(
  # shellcheck source=/dev/null
  . "$offer/env"
  SONVIRE_LOOKUP_URL=$(head -n 1 "$offer/url")
  export SONVIRE_LOOKUP_URL SONVIRE_CA_BUNDLE=$offer/ca.pem
  cd "$offer/program"
  exec "$root/build/bin/main.exe"
) >"$work/update.log" 2>&1 &
update_pid=$!
dialog=$(find_window "^Update$")
[ -n "$dialog" ] || { echo "screenshots.sh: the update dialog did not appear" >&2; cat "$work/update.log" >&2; exit 1; }
sleep 1
import -window "$dialog" "$out/update-dialog.png"
# Escape is Cancel, which ends the program: the window can be gone before xdotool sends the key release.
xdotool key --window "$dialog" Escape 2>/dev/null || true
for _ in $(seq 50); do
  own_alive "$update_pid" || break
  sleep 0.2
done
end_own "$update_pid"
wait "$update_pid" 2>/dev/null || true
update_pid=""
end_own "$standin_pid"
wait "$standin_pid" 2>/dev/null || true
standin_pid=""
echo "screenshots.sh: wrote $out/main-window.png, main-window-downloading.png, main-window-downloaded.png, main-window-saved-menu.png, main-window-failed.png, main-window-retry.png, settings-page.png, main-window-skipped.png, import-dialog.png, main-window-imported.png, update-dialog.png"
