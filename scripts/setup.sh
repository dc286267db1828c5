#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo need.
# Does nothing when they are all present already. Runs as root, or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  qtbase5-dev qtbase5-dev-tools libqt5svg5
  libcurl4-openssl-dev nlohmann-json3-dev libzip-dev zip unzip libsodium-dev libtag1-dev
  libarchive-tools p7zip-full  # bsdtar and 7z write archives that the ZIP reader tests read
  libcpp-httplib-dev libssl-dev openssl ca-certificates curl
  xvfb x11-apps imagemagick xauth xdotool
  fonts-noto-cjk
  clang libclang-rt-14-dev clang-tidy clang-format python3
  hyperfine time
  ffmpeg  # ffprobe reads back the tags the program writes, in the tests
)

# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
install_missing "${PACKAGES[@]}"
