#!/usr/bin/env bash
# Runs a Windows program under Wine, with the environment of the Windows test pass: CMake's cross-compiling
# emulator of the Windows build, so that CTest runs the Windows test programs this way. The prefix is
# $WINEPREFIX when set (the pass sets it), else build-windows/wineprefix; the display is $DISPLAY.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/wine-env.sh
. "$here/wine-env.sh" "${WINEPREFIX:-$here/../build-windows/wineprefix}"
[ -d "$WINEPREFIX" ] || { echo "wine-run.sh: no Wine prefix at $WINEPREFIX (scripts/wine-prefix.sh makes it)" >&2; exit 1; }
exec wine "$@"
