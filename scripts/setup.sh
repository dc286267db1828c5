#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo need.
# Does nothing when they are all present already. Runs as root, or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  qtbase5-dev qtbase5-dev-tools libqt5svg5
  libcurl4-openssl-dev nlohmann-json3-dev libzip-dev zip unzip libsodium-dev libtag1-dev
  libcpp-httplib-dev libssl-dev openssl ca-certificates curl
  xvfb x11-apps imagemagick xauth xdotool
  fonts-noto-cjk
  clang libclang-rt-14-dev clang-tidy python3
  hyperfine time
  ffmpeg  # ffprobe reads back the tags the program writes, in the tests
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
