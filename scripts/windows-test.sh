#!/usr/bin/env bash
# The Windows test pass: the cross-built Windows program under Wine, as a user on a Chinese Windows 10 runs it.
#
#   bash scripts/windows-test.sh [BUILD]      BUILD: the cross build folder (default build-windows), which
#                                             holds the ZIP Sonvire-<version>-win64.zip of scripts/windows.sh
#
# 1. A fresh Wine prefix in BUILD/wineprefix (scripts/wine-prefix.sh: Chinese locale, so code pages 936; the
#    fonts and metrics of a Chinese Windows; 96 dpi), checked by tests/wine/prefix_check.cpp.
# 2. The Windows test programs of BUILD under Wine, through CTest and the cross-compiling emulator
#    scripts/wine-run.sh.
# 3. The real main.exe of the ZIP, unpacked into a folder whose path holds blanks, "&", "%" and Chinese,
#    against the demo stand-in running natively on loopback HTTPS (built in the native build folder, build/):
#    config.ini created, edited and read back, a lookup, songs and lyrics downloaded into the configured
#    folder, the log lines in their format, the stand-in's authority trusted through SONVIRE_CA_BUNDLE, and
#    an untrusted certificate refused. The window is driven with xdotool, as a user would.
# 4. The whole update: the gate offers a signed package, OK installs it, Wine's cmd.exe runs update.bat
#    through "start update.bat", and the new main.exe starts in the same folder; update.bat is in code page
#    936, as cmd reads it.
#
# Everything runs on an Xvfb display of its own; the Wine server, the stand-ins and Xvfb are ended at the end,
# whatever happened. Every wait is bounded. Prints the time each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."
# The native packages first: the stand-ins are built natively, and the ZIP is unpacked with unzip.
bash scripts/setup.sh
root=$PWD
build=$(cd "${1:-build-windows}" && pwd)
native=$root/build
pass_started=$(date +%s%3N)

say() { printf '[windows-test] %s\n' "$*" >&2; }
die() { say "FAILED: $*"; exit 1; }
# A stage that fails without making the next ones pointless is reported, and the pass goes on.
failed_stages=()
fail_stage() { say "FAILED: $*"; failed_stages+=("$*"); }
seconds_since() { # seconds since a date +%s%3N stamp, with one decimal
  local ms=$(( $(date +%s%3N) - $1 ))
  printf '%d.%d' $(( ms / 1000 )) $(( ms % 1000 / 100 ))
}

zip=$(find "$build" -maxdepth 1 -name 'Sonvire-*-win64.zip' | sort -V | tail -n 1)
[ -n "$zip" ] || die "no Sonvire-*-win64.zip in $build (scripts/windows.sh makes it)"

# The native stand-in of the services.
if [ ! -f "$native/CMakeCache.txt" ]; then cmake -S . -B "$native" -G Ninja >/dev/null; fi
cmake --build "$native" -j"$(nproc)" --target sonvire-standin >/dev/null
standin_exe=$native/bin/sonvire-standin

work=$(mktemp -d "${TMPDIR:-/tmp}/sonvire-windows-test.XXXXXX")
prefix=$build/wineprefix
xvfb_pid=""
standin_pids=()
cleanup() {
  local status=$?
  if [ -d "$prefix" ]; then WINEPREFIX=$prefix timeout 30 wineserver -k 2>/dev/null || true; fi
  local pid
  for pid in "${standin_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${standin_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  if [ "$status" -ne 0 ]; then
    # What the failing stage left: logs and screenshots, kept beside the build.
    rm -rf "$build/windows-test-failure"
    cp -r "$work" "$build/windows-test-failure" 2>/dev/null || true
    say "the pass's files are in $build/windows-test-failure"
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# ---- Display and prefix -------------------------------------------------------------------------------
# Xvfb picks a free display itself and says which.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || die "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$work/display")

stage=$(date +%s%3N)
prefix_seconds=$(bash scripts/wine-prefix.sh "$prefix")
# shellcheck source=scripts/wine-env.sh
. scripts/wine-env.sh "$prefix"
say "fresh Wine prefix made in $prefix_seconds s"

tools=$work/tools
mkdir -p "$tools"
for tool in prefix_check update_marker set_clipboard; do
  x86_64-w64-mingw32-g++-posix -std=c++17 -O1 -Wall -Wextra -Werror -static -o "$tools/$tool.exe" \
    "tests/wine/$tool.cpp" -lgdi32 -luser32 -lshell32
done
timeout 60 wine "$tools/prefix_check.exe" >"$work/prefix-check.txt" 2>&1 ||
  { cat "$work/prefix-check.txt" >&2; die "the Wine prefix is not that of a Chinese Windows"; }
say "prefix checked: code pages 936, 96 dpi, the fonts of a Chinese Windows ($(seconds_since "$stage") s)"

# ---- Windows test programs under CTest ----------------------------------------------------------------
stage=$(date +%s%3N)
if [ -f "$build/CTestTestfile.cmake" ]; then
  # CTest runs every Windows test program through the emulator; a build configured without it gets it here.
  emulator=$(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:[A-Z]*=//p' "$build/CMakeCache.txt")
  if [ "$emulator" != "$root/scripts/wine-run.sh" ]; then
    cmake "$build" -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run.sh" >/dev/null
  fi
  if ctest --test-dir "$build" --output-on-failure -j"$(( $(nproc) / 2 ))" --timeout 600 >"$work/ctest.txt" 2>&1; then
    say "$(grep -E 'tests passed' "$work/ctest.txt") under Wine ($(seconds_since "$stage") s)"
  else
    grep -aE '^(FAIL!|   (Actual|Expected)|.*: failure location)' "$work/ctest.txt" | head -n 60 >&2 || true
    sed -n '/tests passed/,$p' "$work/ctest.txt" >&2
    fail_stage "Windows test programs under Wine ($(seconds_since "$stage") s)"
  fi
else
  die "$build has no tests"
fi

# ---- The real program of the ZIP ----------------------------------------------------------------------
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
log_has() { tr -d '\r' <"$2" | grep -qE -- "$1"; }

# Starts a stand-in: start_standin NAME ARGS...; its files are $work/NAME.{ca,url,env}.
start_standin() {
  local name=$1; shift
  "$standin_exe" --demo --ca-file "$work/$name.ca" --url-file "$work/$name.url" --parent $$ "$@" \
    >"$work/$name-standin.log" 2>&1 &
  standin_pids+=($!)
  wait_for "[ -s '$work/$name.url' ]" 300 || { cat "$work/$name-standin.log" >&2; die "stand-in $name did not start"; }
}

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
  [ -f "$into/main.exe" ] || die "the ZIP has no main.exe in its program folder"
}

# Starts main.exe of the folder $1 under Wine, its working directory that folder; its log (standard error)
# goes to $2, its standard output to $2.out. The settings are the environment. Sets program_pid.
start_program() {
  (cd "$1" && exec wine main.exe) >"$2.out" 2>"$2" &
  program_pid=$!
}
# Ends the program of window $1 as a user does (the window's close), else by force.
end_program() {
  xdotool key --window "$1" --clearmodifiers alt+F4 >/dev/null 2>&1 || true
  wait_for "! kill -0 $program_pid 2>/dev/null" 100 || kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  timeout 60 wineserver -w || true
}
# Windows' name of a path on this machine.
winpath() { command winepath -w "$1" 2>/dev/null; }

stage=$(date +%s%3N)
start_standin demo
folder="$work/Sonvire 程序 & 100% 测试"
unpack "$folder"
lookup_url=$(head -n 1 "$work/demo.url")
export SONVIRE_LOOKUP_URL=$lookup_url
SONVIRE_CA_BUNDLE=$(winpath "$work/demo.ca")
export SONVIRE_CA_BUNDLE

# First start: no config.ini, so the program writes one naming its own music folder.
start_program "$folder" "$work/first.log"
win=$(find_window "^Sonvire V" 600)
[ -n "$win" ] || { shot first-start; cat "$work/first.log" >&2; die "the main window did not appear"; }
shot first-window
end_program "$win"
folder_win=$(winpath "$folder")
config=$(iconv -f UTF-8 -t UTF-8 "$folder/config.ini") || die "config.ini is not UTF-8"
grep -qxF "music_download_path=$folder_win\\music\\"$'\r' <<<"$config" ||
  { printf '%s\n' "$config" >&2; die "config.ini does not name the program's music folder $folder_win\\music\\"; }
# The log's format: "<date> <time> <file>:<line> <LEVEL>: <message>", the messages of a first start.
grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.,]+ .*INFO: Config.ini not exists, create\.' "$work/first.log" ||
  { cat "$work/first.log" >&2; die "the first start's log lacks its lines"; }

# The user points the download folder elsewhere (a folder with Chinese in its name that does not exist yet
# is made by the program); the second start reads config.ini back.
songs="$work/下载 的 歌曲 & 100%"
mkdir -p "$songs"
songs_win=$(winpath "$songs")
printf 'music_download_path=%s\\\r\nmuiscplayer2_path=%s\r\n' "$songs_win" 'C:\Players\播放器.exe' >"$folder/config.ini"
start_program "$folder" "$work/second.log"
win=$(find_window "^Sonvire V" 600)
[ -n "$win" ] || { shot second-start; cat "$work/second.log" >&2; die "the main window did not appear again"; }
xdotool windowmove "$win" 0 0
sleep 1
shot second-window
grep -qF "Config.ini exists, reading config.ini." "$work/second.log" || die "config.ini was not read back"

click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep "${3:-0.5}"; }
# Types Chinese text into the focused field of window $win, through the Windows clipboard and Ctrl+V:
# xdotool types a character that the keyboard map lacks by mapping a spare key to it for a moment, and Wine
# reads the keyboard map only once, so it would get the wrong characters (see docs/windows.md).
type_text() {
  timeout 30 wine "$tools/set_clipboard.exe" "$1" || die "the clipboard could not be set"
  xdotool key --window "$win" ctrl+v 2>/dev/null
  sleep 0.3
}
# The search page: the query "月光", then the get-info button: 10 hits on page 1.
click 360 58
type_text "月光"
click 550 88
wait_for "log_has 'INFO: 10\$' '$work/second.log'" 300 ||
  { shot search; cat "$work/second.log" >&2; die "the lookup found nothing"; }
sleep 1
shot search
# "歌曲一键全选" checks every row, then the download button.
click 561 416
click 561 449
wait_for "log_has 'INFO: 100\$' '$work/second.log'" 600 ||
  { shot download; cat "$work/second.log" >&2; die "the download did not end"; }
sleep 1
shot download
# Songs and lyrics in the configured folder, under names Windows allows (the quotes of "月光"来信 and
# 月光的"秘密" dropped); 月光海岸 and 月光协奏曲 have no lyrics, 月光信使 no address.
for file in "月光下的小路 - 林小雨.mp3" "月光下的小路 - 林小雨.lrc" "月光来信 - 陈默.mp3" "月光来信 - 陈默.lrc" \
            "月光海岸 - 苏晚晴.mp3" "月光协奏曲 - 白鹭乐队.mp3" "月光的秘密 - 苏晚晴.mp3" "月光的秘密 - 苏晚晴.lrc" \
            "借一束月光 - 林小雨.mp3" "借一束月光 - 林小雨.lrc"; do
  [ -s "$songs/$file" ] || { ls -la "$songs" >&2; die "$file was not downloaded into $songs_win"; }
done
for file in "月光海岸 - 苏晚晴.lrc" "月光协奏曲 - 白鹭乐队.lrc" "月光信使 - 周远山.mp3"; do
  [ ! -e "$songs/$file" ] || die "$file should not exist"
done
[ "$(head -c 3 "$songs/月光下的小路 - 林小雨.mp3")" = "ID3" ] || die "the song file is not the served MP3"
grep -qF "[ti:月光下的小路]" "$songs/月光下的小路 - 林小雨.lrc" || die "the lyrics file is not the served lyrics (UTF-8)"
if find "$songs" -name '*.XXXXXX' -o -name '*.part' | grep -q .; then die "partial files were left"; fi
end_program "$win"
# The log lines: every line of standard error is "<date> <time>,<ms>  <file>[line:<n>]  <LEVEL>: <message>".
bad=$(tr -d '\r' <"$work/second.log" | grep -vE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3}  [^ ]+\[line:[0-9]+\]  (INFO|WARNING|ERROR|CRITICAL): ' || true)
[ -z "$bad" ] || { printf '%s\n' "$bad" >&2; die "log lines not in the log's format"; }
for line in "INFO: Config.ini exists, reading config.ini." "INFO: config_init success :" "INFO: 10" "INFO: 100"; do
  grep -qF "$line" "$work/second.log" || die "the log lacks \"$line\""
done
# config.ini read back and kept: the user's folder, the player's path with its Chinese.
grep -qF "music_download_path=$songs_win\\" "$folder/config.ini" || die "config.ini lost the configured folder"
grep -qF 'muiscplayer2_path=C:\Players\播放器.exe' "$folder/config.ini" || die "config.ini lost the player's path"
say "main.exe: config.ini, lookup, download of songs and lyrics, log lines ($(seconds_since "$stage") s)"

# ---- TLS: an untrusted certificate is refused ---------------------------------------------------------
stage=$(date +%s%3N)
start_standin untrusted --untrusted
# The stand-in's CA file holds its trusted authority, so only the certificate itself can be refused.
SONVIRE_LOOKUP_URL=$(head -n 1 "$work/untrusted.url") SONVIRE_CA_BUNDLE=$(winpath "$work/untrusted.ca") \
  start_program "$folder" "$work/untrusted.log"
win=$(find_window "^Sonvire V" 600)
[ -n "$win" ] || { cat "$work/untrusted.log" >&2; die "the main window did not appear (untrusted stand-in)"; }
xdotool windowmove "$win" 0 0
sleep 1
click 360 58
type_text "月光"
click 550 88
wait_for "grep -qF 'WARNING: 无法连接歌曲查询服务，请检查网络' '$work/untrusted.log'" 300 ||
  { shot untrusted; cat "$work/untrusted.log" >&2; die "the untrusted certificate was not refused"; }
# Refused for its certificate, not for want of a server.
grep -F '无法连接歌曲查询服务' "$work/untrusted.log" | grep -qiE 'certificate|SEC_E_|schannel' ||
  { cat "$work/untrusted.log" >&2; die "the lookup failed, but not on the certificate"; }
shot untrusted
end_program "$win"
log_has 'INFO: 10$' "$work/untrusted.log" && die "songs were listed from a service with an untrusted certificate"
say "TLS: the untrusted certificate refused: $(grep -F '无法连接歌曲查询服务' "$work/untrusted.log" | head -n 1 | sed 's/.*WARNING: //') ($(seconds_since "$stage") s)"

# ---- The whole update ---------------------------------------------------------------------------------
stage=$(date +%s%3N)
start_standin offer --offer-update 9.0.0.0 --update-env "$work/offer.env" --update-program "$tools/update_marker.exe"
updating="$work/更新 测试 & 50% 目录"
unpack "$updating"
(
  # shellcheck source=/dev/null
  . "$work/offer.env"
  SONVIRE_LOOKUP_URL=$(head -n 1 "$work/offer.url")
  SONVIRE_CA_BUNDLE=$(winpath "$work/offer.ca")
  export SONVIRE_LOOKUP_URL SONVIRE_CA_BUNDLE
  start_program "$updating" "$work/update.log"
  dialog=$(find_window "^Update$" 600)
  [ -n "$dialog" ] || { shot update; cat "$work/update.log" >&2; die "the update dialog did not appear"; }
  sleep 1
  shot update-dialog
  # OK is the dialog's default button.
  xdotool key --window "$dialog" Return 2>/dev/null
  wait_for "[ -s '$updating/started.txt' ]" 1200 ||
    { shot update; cat "$work/update.log" >&2; ls -la "$updating" >&2; die "the new main.exe did not start"; }
)
updating_win=$(winpath "$updating")
[ "$(cat "$updating/started.txt")" = "$updating_win" ] ||
  die "the new main.exe started in $(cat "$updating/started.txt"), not in $updating_win"
cmp -s "$updating/main.exe" "$tools/update_marker.exe" || die "main.exe was not replaced by the package's"
[ ! -e "$updating/temp" ] || die "the update left its temp folder"
# cmd reads a batch file in the OEM code page, 936 here: the script names the folder in GBK bytes (its "%"
# doubled, as a batch file writes a percent sign).
gbk_folder=$(printf '%s' "${updating_win//%/%%}" | iconv -f UTF-8 -t GBK)
LC_ALL=C grep -qF "$gbk_folder" "$updating/update.bat" || die "update.bat does not name the folder in code page 936"
if iconv -f UTF-8 -t UTF-8 "$updating/update.bat" >/dev/null 2>&1; then
  die "update.bat is UTF-8, which cmd on a Chinese Windows misreads"
fi
for line in "INFO: Need to update! V9.0.0.0" "INFO: Write the update.bat!" "WARNING: Close the process, open the update.bat"; do
  grep -qF "$line" "$work/update.log" || die "the update's log lacks \"$line\""
done
timeout 60 wineserver -w || true
say "update: package installed by Wine's cmd.exe running update.bat, the new main.exe started ($(seconds_since "$stage") s)"

if [ ${#failed_stages[@]} -gt 0 ]; then
  say "Windows pass FAILED after $(seconds_since "$pass_started") s:"
  printf '  %s\n' "${failed_stages[@]}" >&2
  exit 1
fi
say "Windows pass passed in $(seconds_since "$pass_started") s"
