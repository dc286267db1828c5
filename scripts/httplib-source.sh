#!/usr/bin/env bash
# Prints the folder of the Debian source of cpp-httplib, the HTTP library of the loopback stand-ins, in the
# version of the native libcpp-httplib-dev, fetching and unpacking it first when it is not there yet. The
# cross build compiles the stand-ins from it, so that the Windows test programs that hold a stand-in
# in-process run under Wine too (the native package ships the library compiled for Linux only).
#
# The source goes into the sources folder of the Windows toolchain's cache (scripts/setup-windows.sh), beside
# the others, fetched with apt-get source through the deb-src entry that script adds; it is a source only,
# nothing is built here, so the toolchain itself and its key stay as they are. Takes a few seconds once.
set -euo pipefail
cache=${SONVIRE_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sonvire-windows}
version=$(dpkg-query -W -f='${source:Version}' libcpp-httplib-dev 2>/dev/null) ||
  { echo "httplib-source.sh: libcpp-httplib-dev is not installed (run scripts/setup.sh first)" >&2; exit 1; }
dir=$cache/src/cpp-httplib-$version
# One fetch at a time: two clones whose test commands reach this at once (the second was waiting for the
# first's toolchain build) would each empty and unpack the same folder.
mkdir -p "$cache/src"
exec 9>"$dir.lock"
flock 9
if [ ! -f "$dir/.unpacked" ]; then
  rm -rf "$dir"
  mkdir -p "$dir"
  (cd "$dir" && apt-get source -qq "cpp-httplib=$version" >&2) ||
    { echo "httplib-source.sh: apt-get source cpp-httplib=$version failed (is there a deb-src entry?)" >&2; exit 1; }
  echo "$version" >"$dir/.unpacked"
fi
header=$(find "$dir" -mindepth 2 -maxdepth 2 -name httplib.h | head -n 1)
[ -n "$header" ] || { echo "httplib-source.sh: no httplib.h in $dir" >&2; exit 1; }
dirname "$header"
