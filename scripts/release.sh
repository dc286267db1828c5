#!/usr/bin/env bash
# The update package of a release: from the release ZIP that scripts/windows.sh builds, the ZIP that the
# program's installer takes (main.exe at its top: the release ZIP's one top folder is left out), signed with
# the publisher's key; then prints what `checkupdate publish` needs to publish it.
#
#   bash scripts/release.sh --key SECRET_FILE [--zip RELEASE.zip] [--version VERSION] [--out FOLDER]
#       SECRET_FILE: the key made by `checkupdate keygen`. RELEASE.zip: by default the newest
#       build-windows/Sonvire-<version>-win64.zip. VERSION: the version the package is published as, by default
#       the release's own (from its name); the signature covers it. FOLDER: where the package and its signature
#       go, by default beside the release ZIP.
#
# Writes FOLDER/Sonvire-<version>-update.zip and FOLDER/Sonvire-<version>-update.zip.sig (the Base64
# signature). The key the release checks packages with (SONVIRE_UPDATE_KEY, from the environment or else
# from the cross build's CMake cache beside the release ZIP) must be the pair of SECRET_FILE: a package that
# the program would refuse is not made. `checkupdate` is CHECKUPDATE, or the native build's (build/, built
# when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() { sed -n '6,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
die() { echo "release.sh: $*" >&2; exit 1; }

key="" release="" version="" out=""
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --key) key=$2 ;;
    --zip) release=$2 ;;
    --version) version=$2 ;;
    --out) out=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[ -n "$key" ] || usage
[ -f "$key" ] || die "no key file $key (checkupdate keygen PUBLIC_FILE SECRET_FILE makes one)"
if [ -z "$release" ]; then
  release=$(find build-windows -maxdepth 1 -name 'Sonvire-*-win64.zip' 2>/dev/null | sort -V | tail -n 1)
  [ -n "$release" ] || die "no build-windows/Sonvire-*-win64.zip (bash scripts/windows.sh builds it)"
fi
[ -f "$release" ] || die "no release ZIP $release"
release=$(cd "$(dirname "$release")" && pwd)/$(basename "$release")
own_version=$(basename "$release" | sed -n 's/^Sonvire-\(.*\)-win64\.zip$/\1/p')
version=${version:-$own_version}
[ -n "$version" ] || die "$release is not named Sonvire-<version>-win64.zip: give --version"
out=${out:-$(dirname "$release")}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The key built into the release, when the environment does not name one.
if [ -z "${SONVIRE_UPDATE_KEY:-}" ] && [ -f "$(dirname "$release")/CMakeCache.txt" ]; then
  SONVIRE_UPDATE_KEY=$(sed -n 's/^SONVIRE_UPDATE_KEY:[A-Z]*=//p' "$(dirname "$release")/CMakeCache.txt")
fi
if [ -z "${SONVIRE_UPDATE_KEY:-}" ]; then
  echo "release.sh: warning: the release has no SONVIRE_UPDATE_KEY built in, so it offers no update;" \
       "build it with bash scripts/windows.sh -DSONVIRE_UPDATE_KEY=<public key>" >&2
fi
export SONVIRE_UPDATE_KEY=${SONVIRE_UPDATE_KEY:-}

checkupdate=${CHECKUPDATE:-$root/build/bin/checkupdate}
if [ ! -x "$checkupdate" ] && [ -z "${CHECKUPDATE:-}" ]; then
  [ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target checkupdate >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sonvire-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
# In UTC, as the ZIP's times were written: the package takes the release's time.
TZ=UTC0 unzip -q "$release" -d "$work/unpacked"
# The release ZIP holds one top folder, the program folder; the package holds what is in it.
top=$(find "$work/unpacked" -mindepth 1 -maxdepth 1)
if [ "$(wc -l <<<"$top")" -eq 1 ] && [ -d "$top" ]; then
  program=$top
else
  program=$work/unpacked
fi
[ -f "$program/main.exe" ] || die "$release has no main.exe in its program folder"

package=$out/Sonvire-$version-update.zip
rm -f "$package" "$package.sig"
# Written as the release ZIP is, so that the same release gives the same package byte for byte (and, with the
# same key, the same signature): entries in a fixed order, the release's time, fixed permissions, no owner.
cmake -DFOLDER="$program" -DZIP="$package" -DMTIME="$(stat -c %Y "$program/main.exe")" \
      -P "$root/cmake/reproducible-zip.cmake" >/dev/null || die "the package was not written"
unzip -Z1 "$package" | grep -qx 'main.exe' || die "the package has no main.exe at its top"

signature=$("$checkupdate" sign --key "$key" --version "$version" --package "$package") ||
  { rm -f "$package"; die "the package was not signed"; }
printf '%s\n' "$signature" >"$package.sig"
hash=$(sha256sum "$package" | cut -d ' ' -f 1)
release_hash=$(sha256sum "$release" | cut -d ' ' -f 1)

cat <<EOF
Update package for V$version (from $(basename "$release")):
  release    $release
  sha256     $release_hash  (a rebuild of its commit gives the same: README, "Checking a release")
  package    $package ($(( $(stat -c %s "$package") / 1024 )) KiB, main.exe at its top)
  sha256     $hash
  signature  $signature  (also in $(basename "$package").sig)

Upload the package to the file-sharing service, then publish its share link (with SONVIRE_CONFIG_URL,
SONVIRE_APP_ID and SONVIRE_APP_SECRET set; NOTES_FILE holds the release notes, UTF-8):
  checkupdate publish --signature $signature --version $version \\
      --package '$package' --link SHARE_LINK --notes NOTES_FILE
EOF
