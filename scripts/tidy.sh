#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the project's own sources, using the compile commands of
# a build folder, and checks their layout with clang-format (the rules of .clang-format: line length,
# sorted includes...) over every source and header of src, tools, tests, bench and fuzz. Prints every
# finding and a count per module; fails when there is any.
#
# The static analyser (clang-analyzer-*) reads the program's own code, src/ and tools/: there it follows
# every path through the code that ships. In the tests, benchmarks and fuzz targets, whose code is a fixture
# around calls into that code, it cost two thirds of the whole run (30 s of a test file's 47 s, measured
# with --enable-check-profile and by running the analyser alone) and found nothing; the other checks run
# there too. It runs in its shallow mode (mode=shallow: every path through each function, inlining only the
# smallest callees), which took less than half the time of the deep one on the program's sources (http.cpp:
# 49 s against 118 s; 14 s without the analyser), so that the whole check fits a 2-core machine.
#
#   scripts/tidy.sh [BUILD] [FILE...]   BUILD defaults to build (configured by CMake with compile commands);
#                                       FILEs limit the run to those sources (and headers, for the layout)
#   clang-format -i FILE...             lays a file out as the check wants it
#   SONVIRE_JOBS=N                      parallel clang-tidy processes (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
shift || true
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
format=$(command -v clang-format-14 || command -v clang-format)
db="$build/compile_commands.json"
if [ ! -f "$db" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
fi
jobs=${SONVIRE_JOBS:-$(nproc)}
# Generated headers (ui_*.h, moc) must exist before the sources that include them can be read. Under the
# folder's lock: the test command's other stages may build in it at the same time.
flock "$build/.build.lock" cmake --build "$build" -j"$jobs" >/dev/null 2>&1 || true

# The layout: every source and header, or the FILEs given.
if [ $# -gt 0 ]; then
  laid_out=("$@")
else
  mapfile -t laid_out < <(find src tools tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
fi
misplaced=()
for f in "${laid_out[@]}"; do
  "$format" --dry-run --Werror "$f" >/dev/null 2>&1 || misplaced+=("${f#"$root"/}")
done

if [ $# -gt 0 ]; then
  files=()
  for f in "$@"; do [[ $f == *.h ]] || files+=("$(realpath "$f")"); done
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

# The builds' precompiled headers are GCC's, which clang cannot read: clang-tidy gets the compile commands
# without them, so that it reads each source with its own includes only.
commands=$(mktemp -d)
trap 'rm -rf "$commands"' EXIT
python3 - "$db" "$commands/compile_commands.json" <<'PY'
import json, shlex, sys
entries = json.load(open(sys.argv[1]))
for entry in entries:
    words = shlex.split(entry.pop("command")) if "command" in entry else entry.pop("arguments")
    kept, i = [], 0
    while i < len(words):
        if words[i] == "-include" and i + 1 < len(words) and words[i + 1].endswith("cmake_pch.hxx"):
            i += 2
            continue
        if words[i] != "-Winvalid-pch":
            kept.append(words[i])
        i += 1
    entry["arguments"] = kept
json.dump(entries, open(sys.argv[2], "w"), indent=0)
PY

product=() fixtures=()
for f in "${files[@]}"; do
  case ${f#"$root"/} in src/* | tools/*) product+=("$f") ;; *) fixtures+=("$f") ;; esac
done
out=$commands/findings.txt
# One queue of (option, source) pairs, the program's sources (with the analyser) first; for them the option
# is --extra-arg=-Wno-error again, which changes nothing (clang-tidy takes that option more than once, but
# refuses a second --quiet, and so checked none of them while that was their option).
status=0
{
  for f in ${product[@]+"${product[@]}"}; do printf '%s\0%s\0' --extra-arg=-Wno-error "$f"; done
  for f in ${fixtures[@]+"${fixtures[@]}"}; do printf '%s\0%s\0' '--checks=-clang-analyzer-*' "$f"; done
# -Wno-error: a build configured with warnings as errors (CI's) would turn clang's own warnings into
# findings here; the compilers' warnings are the builds' to judge, this run judges the checks.
} | xargs -0 -P "$jobs" -n 2 "$tidy" -p "$commands" --quiet --header-filter="^$root/(src|tests|bench|fuzz)/" \
    --extra-arg=-Wno-error --extra-arg=-Xclang --extra-arg=-analyzer-config --extra-arg=-Xclang \
    --extra-arg=mode=shallow 2>"$commands/errors.txt" >"$out" || status=$?
# clang-tidy fails on a source that does not compile (its errors are findings below) and on a command it
# cannot take: one that failed without a finding checked nothing.
if [ "$status" -ne 0 ] && ! grep -qE '^/.*:[0-9]+:[0-9]+: error: ' "$out"; then
  echo "clang-tidy failed (status $status) without a finding, so it checked nothing; what it said:"
  grep -vE '^[0-9]+ (warning|error)s?( and [0-9]+ (warning|error)s?)? generated\.$' "$commands/errors.txt" | tail -n 20
  exit 1
fi

# One finding per "file:line:col: warning: ... [check]" line; the same header finding reported from several
# sources counts once.
findings=$(grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): ' "$out" | sort -u || true)
if [ ${#misplaced[@]} -gt 0 ]; then
  echo "clang-format: ${#misplaced[@]} of ${#laid_out[@]} files are not laid out as .clang-format says" \
       "(clang-format -i FILE lays one out):"
  printf '  %s\n' "${misplaced[@]}"
else
  echo "clang-format: ${#laid_out[@]} files laid out as .clang-format says"
fi
if [ -z "$findings" ]; then
  echo "clang-tidy: no findings in ${#files[@]} sources"
  [ ${#misplaced[@]} -eq 0 ]
  exit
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
