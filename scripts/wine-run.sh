#!/usr/bin/env bash
# Runs a Windows program under Wine, with the environment of the Windows test pass: CMake's cross-compiling
# emulator of the Windows build, so that CTest runs the Windows test programs this way. The prefix is
# $WINEPREFIX when set (the pass sets it), else build-windows/wineprefix; the display is $DISPLAY.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/wine-env.sh
. "$here/wine-env.sh" "${WINEPREFIX:-$here/../build-windows/wineprefix}"
[ -d "$WINEPREFIX" ] || { echo "wine-run.sh: no Wine prefix at $WINEPREFIX (scripts/wine-prefix.sh makes it)" >&2; exit 1; }

# The test programs load their DLLs as a developer's Windows finds them, through PATH: the toolchain's
# libraries and Qt, and the compiler's runtime; Qt's plugins come from the toolchain's Qt.
toolchain=${SONVIRE_WIN_PREFIX:-$(bash "$here/setup-windows.sh" --prefix)} ||
  { echo "wine-run.sh: the Windows toolchain is not in its cache" >&2; exit 1; }
dirs=("$toolchain/bin" "$toolchain/qt/bin")
for dll in libstdc++-6.dll libwinpthread-1.dll; do
  dirs+=("$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")")")
done
path=""
for dir in "${dirs[@]}"; do path+="${path:+;}$(winepath -w "$dir" 2>/dev/null)"; done
export WINEPATH="$path${WINEPATH:+;$WINEPATH}"
QT_PLUGIN_PATH=$(winepath -w "$toolchain/qt/plugins" 2>/dev/null)
export QT_PLUGIN_PATH
# A console program that Wine starts without a terminal has no console window, and Qt then sends its messages
# (QtTest's report too) to the debugger instead of the standard streams, as Windows does for a program run
# without a console; CTest reads the streams.
export QT_FORCE_STDERR_LOGGING=1
# Qt's offscreen platform (CTest's QT_QPA_PLATFORM) reads its fonts from one folder, and warns on standard
# error before the program's log is set up when it finds none: the Noto CJK fonts, which hold the Chinese.
QT_QPA_FONTDIR=$(winepath -w /usr/share/fonts/opentype/noto 2>/dev/null)
export QT_QPA_FONTDIR
# Wine keeps the Linux side's QT_* variables from Windows programs (they are meant for the Linux Qt) and hands
# WINEQT_* ones over as QT_*: so CTest's QT_QPA_PLATFORM=offscreen and the above reach the test programs.
for name in $(compgen -e); do
  if [[ $name == QT_* ]]; then export "WINE$name=${!name}"; fi
done
# Wine checks the heap of every test program (WINEDEBUG=warn+heap): a block freed twice, written past its end
# or freed from a damaged pointer is reported on standard error, and the test fails for it even when the
# program went on as if nothing had happened (heap damage shows as a crash or a freeze only later, elsewhere).
# Freed blocks are filled, so code that still uses one faults; Wine's loader catches and passes over such a
# fault in a thread's end (its thread_local destructors), so every access violation is reported too
# (warn+seh) and fails the test.
export WINEDEBUG=-all,warn+heap,warn+seh
# The program writes into two files, which are copied onto this script's streams as they grow, until the
# program ends: handed our streams themselves, the Windows processes that it starts in the prefix (the
# desktop's explorer.exe for its first window, the services) would inherit them and, living as long as any
# program uses the prefix, keep them open, and CTest waits for every holder of a test's streams: a test
# program that had ended waited beside the others for the rest of the pass, or until its time-out.
out=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$out" "$errors"' EXIT
wine "$@" >"$out" 2>"$errors" &
program=$!
tail -s 0.2 -n +1 --pid="$program" -f "$out" &
out_copy=$!
tail -s 0.2 -n +1 --pid="$program" -f "$errors" >&2 &
errors_copy=$!
set +e
wait "$program"
status=$?
wait "$out_copy" "$errors_copy"
set -e
if grep -qE ':heap:|EXCEPTION_ACCESS_VIOLATION' "$errors"; then
  echo "wine-run.sh: Wine reported heap damage or an access violation (the lines with :heap: or ACCESS_VIOLATION above)" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
