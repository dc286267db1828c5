#!/usr/bin/env bash
# The fixture of the Windows pass's Wine prefixes (a CTest test): makes the fresh prefix DIR
# (scripts/wine-prefix.sh) and checks with CHECK (tests/wine/prefix_check.cpp) that it is what a Chinese
# Windows 10 at 100 % scale is: code pages 936, 96 dpi, the fonts of a Chinese Windows.
#
#   bash tests/wine/prefix.sh DIR CHECK
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${1:?usage: prefix.sh DIR CHECK}
check=${2:?usage: prefix.sh DIR CHECK}
seconds=$(bash "$root/scripts/wine-prefix.sh" "$prefix")
# shellcheck source=scripts/wine-env.sh
. "$root/scripts/wine-env.sh" "$prefix"
if ! timeout 60 wine "$check"; then
  echo "the Wine prefix $prefix is not that of a Chinese Windows" >&2
  exit 1
fi
echo "fresh Wine prefix $prefix made in $seconds s and checked"
