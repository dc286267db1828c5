#!/usr/bin/env bash
# Builds Sonvire and runs every test: the normal build (the short fault soak included), then the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, the worker tests under ThreadSanitizer, every
# fuzz target for a bounded time, and clang-tidy. Installs what it needs first.
# Last comes the Windows pass: the cross build, then its tests and the real program under Wine; on a machine
# without the Windows toolchain in its cache it first builds that (scripts/setup-windows.sh, once per
# machine). SONVIRE_QUICK=1 runs the normal pass only, without the Windows pass.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

build() { # build DIR [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DSONVIRE_WERROR=$werror "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

echo "== build"
build build
echo "== tests"
ctest --test-dir build --output-on-failure -j"$jobs"

if [ "${SONVIRE_QUICK:-}" != "1" ]; then
  echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  build build-asan -DSONVIRE_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"

  if [ -f tests/tsan.supp ]; then
    echo "== worker tests under ThreadSanitizer"
    build build-tsan -DSONVIRE_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
    TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
      ctest --test-dir build-tsan --output-on-failure -L worker
  fi

  echo "== clang-tidy"
  bash scripts/tidy.sh build

  echo "== fuzz targets (replay of every seed and regression case, then ${FUZZ_TIME:-60} s each)"
  # CI fuzzes from a fixed seed, so that its verdict depends on the code; run fuzz/run.sh by hand to explore.
  if [ "${CI:-}" = "true" ]; then export FUZZ_SEED=${FUZZ_SEED:-20261224}; fi
  SONVIRE_WERROR=$werror bash fuzz/run.sh
fi

if [ "${SONVIRE_QUICK:-}" != "1" ]; then
  # Windows is the target: its pass belongs to every run. The first run on a machine builds the Windows
  # toolchain into its cache (scripts/setup-windows.sh, about 10 minutes); later runs find it there.
  if bash scripts/setup-windows.sh --prefix >/dev/null 2>&1; then
    echo "== Windows build and its test pass under Wine"
  else
    echo "== Windows toolchain (first run on this machine), then the Windows build and its test pass under Wine"
  fi
  bash scripts/windows.sh
  bash scripts/windows-test.sh build-windows
fi
