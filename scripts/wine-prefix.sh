#!/usr/bin/env bash
# Makes a fresh Wine prefix that looks like a Chinese Windows 10 at 100 % scale, for the Windows test pass:
#
#   bash scripts/wine-prefix.sh DIR
#   bash scripts/wine-prefix.sh --packages    installs what Wine needs (below), and makes no prefix
#
# DIR is removed and made again. Installs what Wine needs first: wine64, Xvfb, xdotool, Wine's own fonts
# (Tahoma, Marlett for the frame's buttons...), the Noto CJK fonts, and the zh_CN.UTF-8 locale, through which
# Wine gives the programs the code pages of a Chinese Windows (ANSI and OEM both 936). The prefix then gets
# the font substitutions of a Chinese Windows (SimSun, Microsoft YaHei... to the installed Noto CJK fonts)
# and 96 dpi. Needs a display in DISPLAY (Wine's set-up opens a window station); prints the seconds it took.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=${1:?usage: wine-prefix.sh DIR | --packages}

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
# shellcheck source=scripts/lib.sh
. "$here/lib.sh"
install_missing wine wine64 xvfb xauth xdotool x11-utils imagemagick locales fonts-wine fonts-noto-cjk \
  libgnutls30

# The Chinese locale: Wine takes the Windows locale, and with it the code pages, from LANG.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8'; then
  echo "wine-prefix.sh: generating the zh_CN.UTF-8 locale" >&2
  if grep -q '^# *zh_CN.UTF-8 UTF-8' /etc/locale.gen; then
    $SUDO sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi
[ "$prefix" != "--packages" ] || exit 0
[ -n "${DISPLAY:-}" ] || { echo "wine-prefix.sh: no DISPLAY" >&2; exit 1; }

# shellcheck source=scripts/wine-env.sh
. "$here/wine-env.sh" "$prefix"

# A LOGFONTW as .reg hex bytes: $1 height in pixels (negative: the em size), $2 weight, $3 face.
logfont() {
  local height=$1 weight=$2 face=$3 bytes
  le32() { printf '%08x' $(( $1 & 0xffffffff )) | sed 's/\(..\)\(..\)\(..\)\(..\)/\4,\3,\2,\1/'; }
  bytes="$(le32 "$height"),$(le32 0),$(le32 0),$(le32 0),$(le32 "$weight")"
  bytes+=",00,00,00,86,00,00,00,00" # italic, underline, strike-out, GB2312 charset, precisions, quality, pitch
  local name; name=$(printf '%s' "$face" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -s ' \n' ' ')
  local count; count=$(wc -w <<<"$name")
  name=$(sed 's/^ //; s/ $//; s/ /,/g' <<<"$name")
  bytes+=",$name"
  local i
  for (( i = count; i < 64; i++ )); do bytes+=",00"; done
  echo "$bytes"
}

started=$(date +%s%3N)
timeout 60 wineserver -k 2>/dev/null || true
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
timeout 300 wine wineboot --init >/dev/null 2>&1
# Wine's own TrueType fonts (Tahoma, the dialog font; Marlett, the glyphs of the frame's buttons): Wine 8 does
# not load them from its data folder, only from the Windows font folder, where a Windows has them.
cp /usr/share/wine/fonts/*.ttf "$prefix/drive_c/windows/Fonts/"
# The registry of a Chinese Windows 10 at 100 % scale: the fonts of its window frame (Microsoft YaHei UI at
# 9 pt), the font substitutions that name its CJK fonts (which this machine has as Noto CJK), 96 dpi.
reg=$prefix/sonvire.reg
{
  printf '\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n\r\n'
  sed 's/$/\r/' "$here/wine-prefix.reg"
  printf '[HKEY_CURRENT_USER\\Control Panel\\Desktop\\WindowMetrics]\r\n'
  for font in CaptionFont SmCaptionFont MenuFont StatusFont MessageFont IconFont; do
    printf '"%s"=hex:%s\r\n' "$font" "$(logfont -12 400 "Microsoft YaHei UI")"
  done
  printf '\r\n'
} | iconv -f UTF-8 -t UTF-16LE >"$reg"
timeout 120 wine regedit /S "$(winepath -w "$reg")" >/dev/null 2>&1
timeout 120 wineserver -w
elapsed=$(( $(date +%s%3N) - started ))
printf '%d.%d\n' $(( elapsed / 1000 )) $(( elapsed % 1000 / 100 ))
