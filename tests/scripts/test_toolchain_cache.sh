#!/usr/bin/env bash
# scripts/setup-windows.sh refuses a cache folder whose name the toolchain's builds cannot take (it goes into
# shell wrappers, CMake files and configure scripts as it stands), before it installs or builds anything, and
# takes one with blanks and non-ASCII letters as far as its look-up of a finished toolchain.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for name in 'a"b' 'a$b' 'a`b' 'a\b' 'a;b' $'a\nb'; do
  out=$(SONVIRE_WIN_CACHE="$work/$name" bash "$root/scripts/setup-windows.sh" 2>&1)
  status=$?
  if [ "$status" -eq 0 ] || ! grep -q "holds a character that the builds cannot take" <<<"$out"; then
    echo "FAIL: the cache folder $(printf %q "$name") was not refused (status $status): $out"
    failed=1
  elif [ -e "$work/$name" ]; then
    echo "FAIL: the refused cache folder $(printf %q "$name") was made"
    failed=1
  fi
done
# A name it takes: --prefix only looks (exit 1: no toolchain there), and says nothing of the name.
out=$(SONVIRE_WIN_CACHE="$work/音乐 cache" bash "$root/scripts/setup-windows.sh" --prefix 2>&1)
status=$?
if [ "$status" -ne 1 ] || [ -n "$out" ]; then
  echo "FAIL: a cache folder with a blank and Chinese letters: status $status, output: $out"
  failed=1
fi
[ "$failed" -eq 0 ] && echo "PASS: cache folder names"
exit "$failed"
