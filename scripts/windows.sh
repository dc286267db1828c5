#!/usr/bin/env bash
# The Windows program, cross-built on Linux: builds the Windows toolchain first when it is not in its cache
# (scripts/setup-windows.sh, which does nothing when it is), then into build-windows/ main.exe,
# checkupdate.exe, playlist-ids.exe and the Windows test programs, with warnings as errors, and makes with
# cpack the ZIP of the program folder, build-windows/Sonvire-<version>-win64.zip. Last it checks the ZIP:
# every DLL that a binary in it imports is in it or is Windows' own. The ZIP is the same byte for byte
# from the same commit, settings and toolchain, wherever and whenever it is built: every time stamp in it
# is SOURCE_DATE_EPOCH, by default the time of the commit checked out. It prints the ZIP's SHA-256.
#
#   bash scripts/windows.sh [-DSONVIRE_LOOKUP_URL=... ...]
#       CMake settings given are passed on (a release's built-in SONVIRE_* settings); BUILD_DIR (default
#       build-windows) names another build folder; ZIP_ONLY=1 builds only what the ZIP holds (not the
#       test programs); SONVIRE_JOBS (default: the number of cores) the compile jobs, of the toolchain's
#       build too.
set -euo pipefail
cd "$(dirname "$0")/.."
# The native build's packages first: the toolchain is built from the versions they hold.
bash scripts/setup.sh
root=$PWD
build=${BUILD_DIR:-build-windows}

prefix=$(bash scripts/setup-windows.sh)
# The stand-ins' HTTP library from its source, so that the test programs of the import and the song files
# run under Wine as well.
httplib=$(bash scripts/httplib-source.sh)
started=$(date +%s)
# The linker's time stamps; the install step that strip and the ZIP take theirs from reads the commit's
# time itself when this is not set (cmake/reproducible-zip.cmake).
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && epoch=$(git log -1 --format=%ct 2>/dev/null); then
  export SOURCE_DATE_EPOCH=$epoch
fi
# The commit built, for the check that builds the ZIP again (tests/wine/reproducible.sh): the checkout may
# have moved on by the time it runs.
mkdir -p "$build"
git rev-parse --verify HEAD >"$build/release-commit" 2>/dev/null || rm -f "$build/release-commit"

# A build folder configured against another toolchain starts afresh: its cached find results name that one.
if [ -f "$build/CMakeCache.txt" ] &&
   [ "$(sed -n 's/^SONVIRE_WIN_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")" != "$prefix" ]; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi

# The toolchain file makes scripts/wine-run.sh the emulator that runs the test programs under Wine.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
      -DSONVIRE_WIN_PREFIX="$prefix" -DSONVIRE_HTTPLIB_SOURCE="$httplib" -DCMAKE_BUILD_TYPE=Release \
      -DSONVIRE_WERROR=ON "$@" >/dev/null
jobs=${SONVIRE_JOBS:-$(nproc)}
if [ "${ZIP_ONLY:-}" = 1 ]; then
  cmake --build "$build" -j"$jobs" --target sonvire checkupdate playlist-ids
else
  cmake --build "$build" -j"$jobs"
fi
built=$(date +%s)

# An earlier ZIP goes first: CPack copies a package only where it differs, so a ZIP built again the same byte for
# byte keeps its old file time, and that time cannot tell the new one from a ZIP of another version.
rm -f "$build"/Sonvire-*-win64.zip
(cd "$build" && cpack -G ZIP >/dev/null)
zip=$(find "$build" -maxdepth 1 -name 'Sonvire-*-win64.zip' | head -n 1)
[ -n "$zip" ] || { echo "windows.sh: cpack made no ZIP" >&2; exit 1; }
ctest --test-dir "$build" -R '^windows_zip_dlls$' --output-on-failure >/dev/null ||
  { ctest --test-dir "$build" -R '^windows_zip_dlls$' --output-on-failure | tail -n 30 >&2; exit 1; }

echo "windows.sh: built in $(( built - started )) s, packed in $(( $(date +%s) - built )) s:" \
     "$zip ($(( $(stat -c %s "$zip") / 1024 )) KiB, SHA-256 $(sha256sum "$zip" | cut -d ' ' -f 1))" >&2
