#!/usr/bin/env bash
# Builds material/logo.ico from its drawing, material/logo.mvg, in the sizes Windows asks for at each display
# scale (100, 125, 150, 175 and 200 %): the title bar's 16 to 32 pixels, the task bar's 24 to 48, Alt+Tab's
# 32 to 64, Explorer's 48 and 256. Each size is drawn from the vector source on its own, so the small ones
# stay sharp and none is scaled by the system.
set -euo pipefail
cd "$(dirname "$0")/.."
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sizes=(16 20 24 28 30 32 36 40 42 48 56 64 256)
frames=()
for s in "${sizes[@]}"; do
  # Draw at 1024 (the viewbox), then scale down: the rasteriser's anti-aliasing is best at the large size.
  "$convert" -background none mvg:material/logo.mvg -resize "${s}x${s}" -strip "PNG32:$tmp/$s.png"
  frames+=("$tmp/$s.png")
done
"$convert" "${frames[@]}" material/logo.ico
identify material/logo.ico 2>/dev/null || true
