#!/usr/bin/env bash
# Builds material/logo.ico (16, 32, 48 and 256 pixels) from its drawing, material/logo.mvg.
# Each size is drawn from the vector source on its own, so the small ones stay sharp.
set -euo pipefail
cd "$(dirname "$0")/.."
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sizes=(16 32 48 256)
frames=()
for s in "${sizes[@]}"; do
  # Draw at 1024 (the viewbox), then scale down: the rasteriser's anti-aliasing is best at the large size.
  "$convert" -background none mvg:material/logo.mvg -resize "${s}x${s}" -strip "PNG32:$tmp/$s.png"
  frames+=("$tmp/$s.png")
done
"$convert" "${frames[@]}" material/logo.ico
identify material/logo.ico 2>/dev/null || true
