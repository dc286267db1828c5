#!/usr/bin/env bash
# The release is reproducible: its ZIP, built a second time from the same commit and the same toolchain, is
# the same byte for byte. The second build shares nothing with the first but the toolchain's cache: a fresh
# clone of the commit (with the sources' uncommitted changes, which the first build had too) at a path with
# blanks, Chinese and "=" (a user's or a folder's name), a build folder outside it at such a path too, the
# first build's SONVIRE_* settings, a later time, another time zone,
# locale and umask; SOURCE_DATE_EPOCH only where the test's environment sets it (else the commit's time).
# The ZIP is also checked for what a comparison on one machine cannot show: no owner ids or extra times in
# its entries, and no folder of the builder's machine (sources, build, toolchain, home) in its files.
# Last, scripts/release.sh makes the update package of each ZIP, in two time zones and umasks: the packages
# and their signatures must be the same too.
#
# CTest hands it its paths (tests/wine/CMakeLists.txt): SONVIRE_REPRO_ZIP, the ZIP of scripts/windows.sh;
# SONVIRE_REPRO_SOURCE and SONVIRE_REPRO_BUILD, the sources and the cross build folder it came from;
# CHECKUPDATE, the native checkupdate, which signs; SONVIRE_REPRO_FAILURES, where a failure leaves both
# ZIPs, their differences and the logs.
set -euo pipefail
: "${SONVIRE_REPRO_ZIP:?}" "${SONVIRE_REPRO_SOURCE:?}" "${SONVIRE_REPRO_BUILD:?}" "${CHECKUPDATE:?}"
zip=$SONVIRE_REPRO_ZIP
source=$SONVIRE_REPRO_SOURCE
build=$SONVIRE_REPRO_BUILD

say() { printf '[release_reproducible] %s\n' "$*" >&2; }
die() { say "FAILED: $*"; exit 1; }

[ -f "$zip" ] || die "no $zip (scripts/windows.sh makes it)"
git -C "$source" rev-parse --verify HEAD >/dev/null 2>&1 || die "$source is no git checkout"
# The commit the ZIP was built from (scripts/windows.sh notes it), which need not be the one checked out now.
commit=$(cat "$build/release-commit" 2>/dev/null || git -C "$source" rev-parse --verify HEAD)
git -C "$source" cat-file -e "$commit^{commit}" 2>/dev/null || die "$source does not hold the commit $commit"
prefix=$(sed -n 's/^SONVIRE_WIN_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$prefix" ] || die "$build/CMakeCache.txt names no toolchain"

work=$(mktemp -d "${TMPDIR:-/tmp}/sonvire release.XXXXXX")
cleanup() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -n "${SONVIRE_REPRO_FAILURES:-}" ] && [ -d "$work/failure" ]; then
    rm -rf "${SONVIRE_REPRO_FAILURES:?}/release_reproducible"
    mkdir -p "$SONVIRE_REPRO_FAILURES"
    cp -r "$work/failure" "$SONVIRE_REPRO_FAILURES/release_reproducible"
    say "the ZIPs, their differences and the build's log are in $SONVIRE_REPRO_FAILURES/release_reproducible"
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
mkdir "$work/failure"
cp "$zip" "$work/failure/first.zip"

# A ZIP of another commit (built before the last commit) cannot match; its entries carry its commit's time.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct "$commit")}
want=$(TZ=UTC0 date -d "@$epoch" +%Y%m%d.%H%M)
got=$(zipinfo -T "$zip" | awk 'NR == 3 { print substr($7, 1, 13) }')
[ "$got" = "$want" ] ||
  die "the ZIP's time ($got) is not the time of the commit it was built from ($want): is it of an older commit?" \
      "(bash scripts/windows.sh builds it anew)"

first=$work/first
mkdir "$first"
(cd "$first" && unzip -q "$zip")

# Entries with extra fields carry the builder's user and group ids or times other than the entry's own.
extras=$(zipinfo -v "$zip" | grep -cE '^ *length of extra field: *[1-9]' || true)
[ "$extras" -eq 0 ] || die "$extras entries of the ZIP carry extra fields (owner ids, times)"
# Folders of this machine (sources, build, toolchain and its cache, home) in any file of the ZIP, the
# toolchain's DLLs too, as narrow or as UTF-16 strings: a second build on this machine would hold them just
# the same, but a build elsewhere, or a toolchain built in another cache, would not.
found=$(python3 - "$first" "$source" "$build" "$prefix" "$(dirname "$prefix")" "${HOME:-/nonexistent}" <<'PY'
import os, sys
top, paths = sys.argv[1], [p for p in sys.argv[2:] if p not in ("", "/")]
needles = [(p, p.encode(), p.encode("utf-16-le")) for p in paths]
for folder, _, files in os.walk(top):
    for name in sorted(files):
        data = open(os.path.join(folder, name), "rb").read()
        for path, narrow, wide in needles:
            if narrow in data or wide in data:
                print(f"{os.path.relpath(os.path.join(folder, name), top)} holds {path}")
PY
) || die "the ZIP's files could not be read"
[ -z "$found" ] || die "files of the ZIP hold folders of this machine: $(paste -sd ";" <<<"$found")"

# The second clone: the commit, then the sources' changes that are not committed, deletions included.
clone="$work/第二 clone=2"
git clone -q --no-checkout "$source" "$clone"
git -C "$clone" checkout -q --detach "$commit"
while IFS= read -r -d '' file; do
  if [ -e "$source/$file" ] || [ -L "$source/$file" ]; then
    mkdir -p "$clone/$(dirname "$file")"
    cp -P "$source/$file" "$clone/$file"
  else
    rm -f "$clone/$file"
  fi
done < <(git -C "$source" ls-files -z --modified --others --exclude-standard)

# The settings built into the release: the SONVIRE_* strings of the first build's cache.
mapfile -t settings < <(sed -n 's/^\(SONVIRE_[A-Z0-9_]*\):STRING=/-D\1=/p' "$build/CMakeCache.txt")
locale=C.UTF-8
if [ "${LC_ALL:-${LANG:-POSIX}}" = C.UTF-8 ]; then locale=POSIX; fi
second_build="$work/第二 build=2"
say "building the ZIP again from $clone (umask 077, TZ Pacific/Chatham, locale $locale)"
started=$(date +%s)
if ! (umask 077 && cd "$clone" &&
      env TZ=Pacific/Chatham LC_ALL="$locale" LANG="$locale" \
          BUILD_DIR="$second_build" ZIP_ONLY=1 nice -n 10 bash scripts/windows.sh "${settings[@]}") \
     >"$work/failure/second-build.log" 2>&1; then
  tail -n 40 "$work/failure/second-build.log" >&2
  die "the second build failed"
fi
say "built in $(( $(date +%s) - started )) s"
again="$second_build/$(basename "$zip")"
[ -f "$again" ] || die "the second build made no $(basename "$zip")"

if ! cmp -s "$zip" "$again"; then
  cp "$again" "$work/failure/second.zip"
  second=$work/second
  mkdir "$second"
  (cd "$second" && unzip -q "$again")
  {
    echo "== entries (name, size, attributes, time) of the first ZIP, then the second"
    diff <(zipinfo "$zip" | sed 1,2d) <(zipinfo "$again" | sed 1,2d) || true
    echo "== files that differ, or that only one ZIP holds"
    diff -rq "$first" "$second" | sed "s|^Files $first/\(.*\) and .* differ\$|\1|; s|$first|first|; s|$second|second|" ||
      true
  } >"$work/failure/differences.txt"
  head -n 40 "$work/failure/differences.txt" >&2
  die "the ZIP built a second time differs from $zip ($(diff -rq "$first" "$second" | wc -l) files differ)"
fi
hash=$(sha256sum "$zip" | cut -d ' ' -f 1)
say "the second build's ZIP is the same byte for byte: SHA-256 $hash"

# The update package and its signature, made by scripts/release.sh from each ZIP in another time zone and
# umask, are the same too, and release.sh prints the release ZIP's SHA-256 beside them.
[ -x "$CHECKUPDATE" ] || die "no $CHECKUPDATE (cmake --build build --target checkupdate)"
public_key=$("$CHECKUPDATE" keygen "$work/update.pub" "$work/update.key" 2>/dev/null) || die "no key pair"
for side in first second; do
  if [ $side = first ]; then from=$zip tz=UTC0 mask=022; else from=$again tz=Asia/Kathmandu mask=077; fi
  (umask $mask && CHECKUPDATE=$CHECKUPDATE SONVIRE_UPDATE_KEY=$public_key TZ=$tz \
     bash "$source/scripts/release.sh" --zip "$from" --key "$work/update.key" --version 9.0.0.0 \
     --out "$work/package-$side") >"$work/failure/release-$side.txt" 2>&1 ||
    { cat "$work/failure/release-$side.txt" >&2; die "release.sh failed on the $side ZIP"; }
  grep -qE "^  sha256 +$hash " "$work/failure/release-$side.txt" ||
    { cat "$work/failure/release-$side.txt" >&2; die "release.sh did not print the release ZIP's SHA-256"; }
done
for file in Sonvire-9.0.0.0-update.zip Sonvire-9.0.0.0-update.zip.sig; do
  cmp -s "$work/package-first/$file" "$work/package-second/$file" ||
    { for side in first second; do cp "$work/package-$side/$file" "$work/failure/$side-$file"; done
      die "the two builds' $file differ"; }
done
say "so are the update packages and their signatures: SHA-256" \
    "$(sha256sum "$work/package-first/Sonvire-9.0.0.0-update.zip" | cut -d ' ' -f 1)"
