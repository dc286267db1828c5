# Sourced by each stage of the Windows pass (tests/wine/e2e_*.sh, one CTest test each): the real main.exe of
# the release ZIP under Wine, driven with xdotool as a user drives it, against the native loopback stand-ins.
#
# CTest hands a stage its paths (tests/wine/CMakeLists.txt): SONVIRE_E2E_ZIP, the release ZIP;
# SONVIRE_E2E_TOOLS, the folder of the Win32 helpers (set_clipboard.exe, update_marker.exe...);
# SONVIRE_E2E_PREFIX, the Wine prefix of the stages, made fresh by the fixture wine_prefix_desktop;
# SONVIRE_STANDIN, the native sonvire-standin; SONVIRE_E2E_FAILURES, where a failing stage leaves its files.
# The display is DISPLAY (scripts/windows-test.sh starts an Xvfb of its own). The stages share the prefix and
# the display, so CTest runs them one at a time; each leaves the prefix as it found it, ends every program and
# stand-in it started, and bounds every wait.
set -euo pipefail
e2e_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
e2e_stage=$(basename "$0" .sh)
# shellcheck source=scripts/lib.sh
. "$e2e_root/scripts/lib.sh"
# shellcheck source=scripts/wine-env.sh
. "$e2e_root/scripts/wine-env.sh" "${SONVIRE_E2E_PREFIX:?the stage runs under CTest (scripts/windows-test.sh)}"
: "${SONVIRE_E2E_ZIP:?}" "${SONVIRE_E2E_TOOLS:?}" "${SONVIRE_STANDIN:?}" "${DISPLAY:?no display}"
zip=$SONVIRE_E2E_ZIP
tools=$SONVIRE_E2E_TOOLS

say() { printf '[%s] %s\n' "$e2e_stage" "$*" >&2; }
die() { say "FAILED: $*"; exit 1; }

[ -f "$zip" ] || die "no $zip (scripts/windows.sh makes it)"
[ -x "$SONVIRE_STANDIN" ] || die "no $SONVIRE_STANDIN (cmake --build build --target sonvire-standin)"
[ -d "$WINEPREFIX" ] || die "no Wine prefix $WINEPREFIX (the fixture wine_prefix_desktop makes it)"

work=$(mktemp -d "${TMPDIR:-/tmp}/sonvire-$e2e_stage.XXXXXX")
e2e_pids=()
e2e_cleanup() {
  local status=$? pid
  for pid in "${e2e_pids[@]}"; do end_own "$pid"; done
  for pid in "${e2e_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  timeout 60 wineserver -w 2>/dev/null || true
  if [ "$status" -ne 0 ] && [ -n "${SONVIRE_E2E_FAILURES:-}" ]; then
    # What the failing stage left: logs and screenshots.
    rm -rf "${SONVIRE_E2E_FAILURES:?}/$e2e_stage"
    mkdir -p "$SONVIRE_E2E_FAILURES"
    cp -r "$work" "$SONVIRE_E2E_FAILURES/$e2e_stage" 2>/dev/null || true
    say "the stage's files are in $SONVIRE_E2E_FAILURES/$e2e_stage"
  fi
  rm -rf "$work"
  exit "$status"
}
trap e2e_cleanup EXIT

# Starts a stand-in: standin NAME ARGS...; its files are $work/NAME/{ca.pem,url} and $work/NAME-standin.log.
standin() {
  local name=$1
  shift
  start_standin "$SONVIRE_STANDIN" "$work/$name" "$work/$name-standin.log" "$@" || die "stand-in $name did not start"
  e2e_pids+=("$standin_pid")
}

# Waits up to $2 tenths of a second for a visible window whose title matches $1; prints its id.
find_window() {
  local found="" _
  for _ in $(seq "${2:-300}"); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$found" ] && break
    sleep 0.1
  done
  echo "$found"
}
# Waits up to $2 tenths of a second for the condition $1 (a shell command).
wait_for() {
  local _
  for _ in $(seq "$2"); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}
shot() { import -window root "$work/$1.png" 2>/dev/null || true; }
# Whether the log $2 has a line matching the extended expression $1. Windows' C runtime writes standard error
# in text mode, so every line ends in CR LF: the CR is dropped first.
# grep reads to the end (no -q): under pipefail, a grep that stops at its first match would end tr with
# SIGPIPE on a log larger than the pipe holds, and the match would count as a failure.
log_has() { tr -d '\r' <"$2" | grep -E -- "$1" >/dev/null; }

# Unpacks the ZIP into the folder $1 (made here); the ZIP's one top folder is the program folder.
unpack() {
  local into=$1 top
  rm -rf "$work/unpack"
  mkdir -p "$work/unpack" "$into"
  unzip -q "$zip" -d "$work/unpack"
  top=$(find "$work/unpack" -mindepth 1 -maxdepth 1)
  if [ "$(wc -l <<<"$top")" -eq 1 ] && [ -d "$top" ]; then
    cp -a "$top/." "$into/"
  else
    cp -a "$work/unpack/." "$into/"
  fi
  rm -rf "$work/unpack"
  [ -f "$into/main.exe" ] || die "the ZIP has no main.exe in its program folder"
}

# Starts main.exe of the folder $1 under Wine, its working directory that folder; its log (standard error)
# goes to $2, its standard output to $2.out. The settings are the environment. Sets program_pid.
start_program() {
  (cd "$1" && exec wine main.exe) >"$2.out" 2>"$2" &
  program_pid=$!
  e2e_pids+=("$program_pid")
}
# Starts main.exe of the folder $1 against the update offer of the stand-in "offer" (its settings come in its
# env file $work/offer.env), its log going to $2, and waits for its update dialog; sets dialog.
start_offered() {
  # shellcheck source=/dev/null
  . "$work/offer.env"
  SONVIRE_LOOKUP_URL=$(head -n 1 "$work/offer/url")
  SONVIRE_CA_BUNDLE=$(winpath "$work/offer/ca.pem")
  export SONVIRE_LOOKUP_URL SONVIRE_CA_BUNDLE
  start_program "$1" "$2"
  dialog=$(find_window "^Update$" 600)
  [ -n "$dialog" ] || { shot update; cat "$2" >&2; die "the update dialog did not appear"; }
}
# Ends the program of window $1 as a user does (the window's close), else by force.
end_program() {
  xdotool key --window "$1" --clearmodifiers alt+F4 >/dev/null 2>&1 || true
  wait_for "! own_alive $program_pid" 100 || end_own "$program_pid"
  wait "$program_pid" 2>/dev/null || true
  timeout 60 wineserver -w || true
}
# Windows' name of a path on this machine.
winpath() { command winepath -w "$1" 2>/dev/null; }

# Clicks at $1,$2 in the window $win, then waits $3 seconds (half a second by default).
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep "${3:-0.5}"; }
# Types text into the focused field of window $win, through the Windows clipboard and Ctrl+V: xdotool types a
# character that the keyboard map lacks by mapping a spare key to it for a moment, and Wine reads the keyboard
# map only once, so it would get the wrong characters (see docs/windows.md).
type_text() {
  timeout 30 wine "$tools/set_clipboard.exe" "$1" || die "the clipboard could not be set"
  xdotool key --window "$win" ctrl+v 2>/dev/null
  sleep 0.3
}
