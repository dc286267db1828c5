#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the project's own sources, using the compile commands of
# a build folder. Prints every finding and a count per module; fails when there is any.
#
#   scripts/tidy.sh [BUILD] [FILE...]   BUILD defaults to build (configured by CMake with compile commands);
#                                       FILEs limit the run to those sources
#   TIDY_JOBS=N                         parallel clang-tidy processes (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
shift || true
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
db="$build/compile_commands.json"
if [ ! -f "$db" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
fi
# Generated headers (ui_*.h, moc) must exist before the sources that include them can be read.
cmake --build "$build" --target sonvire_app_autogen >/dev/null 2>&1 || true
cmake --build "$build" -j"$(nproc)" >/dev/null 2>&1 || true

if [ $# -gt 0 ]; then
  files=()
  for f in "$@"; do files+=("$(realpath "$f")"); done
else
  mapfile -t files < <(python3 - "$db" "$root" <<'PY'
import json, os, sys
db, root = sys.argv[1], sys.argv[2]
seen = set()
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if rel.split(os.sep)[0] in ("src", "tools", "tests", "bench", "fuzz") and path not in seen:
        seen.add(path)
        print(path)
PY
)
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
printf '%s\0' "${files[@]}" |
  xargs -0 -P "${TIDY_JOBS:-$(nproc)}" -n 1 "$tidy" -p "$build" --quiet \
    --header-filter="^$root/(src|tests|bench|fuzz)/" 2>/dev/null >"$out" || true

# One finding per "file:line:col: warning: ... [check]" line; the same header finding reported from several
# sources counts once.
findings=$(grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): ' "$out" | sort -u || true)
if [ -z "$findings" ]; then
  echo "clang-tidy: no findings in ${#files[@]} sources"
  exit 0
fi
# Print each finding with its context once.
python3 - "$out" <<'PY'
import re, sys
seen, block, keep = set(), [], False
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r'^(/.*:\d+:\d+: (warning|error): .*)$', line.rstrip("\n"))
    if m:
        keep = m.group(1) not in seen
        seen.add(m.group(1))
    if keep:
        sys.stdout.write(line)
PY
echo
echo "clang-tidy findings per module (source and header together):"
echo "$findings" | sed -E "s|^$root/||; s|:[0-9]+:[0-9]+: .*\[([^]]+)\]$| \1|" |
  sed -E 's#^([^ ]*)\.(cpp|h) #\1 #' |
  sort | uniq -c | sort -k2,2 -k1,1nr
echo "$(echo "$findings" | wc -l) findings"
exit 1
