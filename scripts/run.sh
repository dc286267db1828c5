#!/usr/bin/env bash
# Runs Sonvire from a fresh clone: installs what is missing, builds into build/, and starts the program in its
# program folder build/bin (config.ini, music/ and material/logo.ico live there). The arguments are handed to
# the program.
#
# Without a song lookup service (SONVIRE_LOOKUP_URL unset, and none built in), a demo service with a small
# catalogue is started on loopback HTTPS first and stopped when the program ends; search for "月光" or
# "林小雨", or for an id such as 100001, or import the playlist 2026 (Tools → 导入歌单…). The demo also stands
# in for the KuGou and MiGu web sites unless SONVIRE_KUGOU_URL or SONVIRE_MIGU_URL is set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
# Only the programs of the program folder, not the tests.
known_targets=$(cmake --build build --target help)
targets=(sonvire sonvire-standin)
for extra in sonvire-cmd checkupdate; do
  if grep -q "^$extra:" <<<"$known_targets"; then targets+=("$extra"); fi
done
cmake --build build -j"${SONVIRE_JOBS:-$(nproc)}" --target "${targets[@]}"

built_in_url=$(sed -n 's/^SONVIRE_LOOKUP_URL:STRING=//p' build/CMakeCache.txt)
if [ -z "${SONVIRE_LOOKUP_URL+set}" ] && [ -z "$built_in_url" ]; then
  demo_dir=$(mktemp -d "${TMPDIR:-/tmp}/sonvire-demo.XXXXXX")
  # shellcheck source=scripts/lib.sh
  . scripts/lib.sh
  stop_demo() {
    if [ -n "${standin_pid:-}" ]; then
      end_own "$standin_pid"
      wait "$standin_pid" 2>/dev/null || true
    fi
    rm -rf "$demo_dir"
  }
  trap stop_demo EXIT
  start_standin "$root/build/bin/sonvire-standin" "$demo_dir" "$demo_dir/standin.log" ||
    { echo "run.sh: the demo song lookup service did not start" >&2; exit 1; }
  SONVIRE_LOOKUP_URL=$(head -n 1 "$demo_dir/url")
  export SONVIRE_LOOKUP_URL
  if [ -z "${SONVIRE_KUGOU_URL+set}" ]; then export SONVIRE_KUGOU_URL=${SONVIRE_LOOKUP_URL%/}; fi
  if [ -z "${SONVIRE_MIGU_URL+set}" ]; then export SONVIRE_MIGU_URL=${SONVIRE_LOOKUP_URL%/}; fi
  # Keep an authority the caller already trusts, and add the demo's.
  if [ -n "${SONVIRE_CA_BUNDLE:-}" ] && [ -f "$SONVIRE_CA_BUNDLE" ]; then
    cat "$SONVIRE_CA_BUNDLE" "$demo_dir/ca.pem" >"$demo_dir/bundle.pem"
    SONVIRE_CA_BUNDLE=$demo_dir/bundle.pem
  else
    SONVIRE_CA_BUNDLE=$demo_dir/ca.pem
  fi
  export SONVIRE_CA_BUNDLE
  echo "run.sh: demo song lookup service at $SONVIRE_LOOKUP_URL" >&2
fi

cd "$root/build/bin"
set +e
./main.exe "$@"
status=$?
exit $status
