#!/usr/bin/env bash
# The Windows test pass: the cross-built Windows program under Wine, as a user on a Chinese Windows 10 runs it.
#
#   bash scripts/windows-test.sh [BUILD [CTEST ARGS...]]
#       BUILD: the cross build folder (default build-windows), which holds the ZIP
#       Sonvire-<version>-win64.zip of scripts/windows.sh; CTEST ARGS choose tests (-L e2e, -R e2e_update...)
#
# The pass is the cross build's CTest tests (tests/wine/CMakeLists.txt says which), run here on an Xvfb
# display of its own, with the native stand-in built in build/:
# 1. wine_prefix, wine_prefix_desktop: two fresh Wine prefixes (scripts/wine-prefix.sh: Chinese locale, so
#    code pages 936; the fonts and metrics of a Chinese Windows; 96 dpi), checked by prefix_check.exe.
# 2. test_*: the Windows test programs under Wine, through the cross-compiling emulator scripts/wine-run.sh,
#    in the first prefix.
# 3. e2e_*: the stages of tests/wine/ in the second prefix, one at a time, beside the test programs: the real
#    main.exe of the ZIP against the demo stand-in running natively on loopback HTTPS (config.ini, a lookup,
#    a download, the log lines; an untrusted certificate refused; the whole update through Wine's cmd.exe,
#    and the update package that scripts/release.sh makes from this build's ZIP installed the same way).
# 4. windows_zip_dlls: the ZIP holds every DLL its binaries import, and each one's licence.
# 5. release_reproducible: the ZIP built a second time from a second clone of the commit is the same byte
#    for byte (tests/wine/reproducible.sh; no Wine, so beside the others).
#
# The Wine servers of both prefixes and Xvfb are ended at the end, whatever happened; every wait is bounded.
# CTest's whole output goes to BUILD/windows-test.log; a failing stage leaves its logs and screenshots in
# BUILD/windows-test-failure/<stage>. CTest prints the time each test took.
set -euo pipefail
cd "$(dirname "$0")/.."
# The native packages first (the stand-ins are built natively, the ZIP is unpacked with unzip), then Wine's.
bash scripts/setup.sh
bash scripts/wine-prefix.sh --packages
root=$PWD
build=$(cd "${1:-build-windows}" && pwd)
shift $(( $# > 0 ? 1 : 0 ))
native=$root/build
started=$(date +%s%3N)

say() { printf '[windows-test] %s\n' "$*" >&2; }
die() { say "FAILED: $*"; exit 1; }

[ -f "$build/CTestTestfile.cmake" ] || die "$build has no tests (scripts/windows.sh builds them)"
# The native stand-in of the services, and checkupdate, which signs the update package a stage makes.
if [ ! -f "$native/CMakeCache.txt" ]; then cmake -S . -B "$native" -G Ninja >/dev/null; fi
cmake --build "$native" -j"$(nproc)" --target sonvire-standin checkupdate >/dev/null
# The stages take the native build from the cross build's cache (SONVIRE_NATIVE_BUILD, build/ by default).
if [ "$(sed -n 's/^SONVIRE_NATIVE_BUILD:[A-Z]*=//p' "$build/CMakeCache.txt")" != "$native" ]; then
  cmake "$build" -DSONVIRE_NATIVE_BUILD="$native" >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sonvire-windows-test.XXXXXX")
xvfb_pid=""
cleanup() {
  local status=$? prefix
  for prefix in "$build/wineprefix" "$build/wineprefix-desktop"; do
    if [ -d "$prefix" ]; then WINEPREFIX=$prefix timeout 30 wineserver -k 2>/dev/null || true; fi
  done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# Xvfb picks a free display itself and says which.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || die "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$work/display")

rm -rf "$build/windows-test-failure"
status=0
ctest --test-dir "$build" --output-on-failure -j"$(( $(nproc) / 2 ))" "$@" >"$build/windows-test.log" 2>&1 || status=$?
grep -aE '^ *[0-9]+/[0-9]+ Test +#' "$build/windows-test.log" >&2 || true
if [ "$status" -ne 0 ]; then
  grep -aE '^(FAIL!|   (Actual|Expected)|.*: failure location|\[e2e_[a-z0-9_]+\] FAILED)' "$build/windows-test.log" |
    head -n 60 >&2 || true
  sed -n '/tests passed/,$p' "$build/windows-test.log" >&2
  [ ! -d "$build/windows-test-failure" ] || say "the failing stages' files are in $build/windows-test-failure"
  ms=$(( $(date +%s%3N) - started ))
  say "Windows pass FAILED after $(( ms / 1000 )).$(( ms % 1000 / 100 )) s"
  exit 1
fi
ms=$(( $(date +%s%3N) - started ))
say "$(grep -aE 'tests passed' "$build/windows-test.log")"
say "Windows pass passed in $(( ms / 1000 )).$(( ms % 1000 / 100 )) s"
