#!/usr/bin/env bash
# A stage of the Windows pass (tests/wine/e2e.sh): the real main.exe of the ZIP at each display scale that
# Windows offers, 100, 125, 150, 175 and 200 % (96 to 192 dpi; Wine scales the window frame's fonts to it, as
# Windows does). Each window and dialog must be its 100 % size times the scale: the main
# window (620 x 470), the update dialog (300 x 400); the main window must fit a 1366 x 768 screen at 125 % and
# a 1920 x 1080 one at 150 %. The screenshots of each scale (the offer of unfinished songs, main window,
# settings page, import dialog, About box, update dialog) are kept in BUILD/windows-test-scales/.
# shellcheck source=tests/wine/e2e.sh
. "$(dirname "$0")/e2e.sh"

shots=$(dirname "$zip")/windows-test-scales
rm -rf "$shots"
mkdir -p "$shots"

set_dpi() {
  local dpi=$1
  timeout 60 wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  timeout 60 wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
    /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  timeout 60 wineserver -w || true
}
# The prefix goes back to 100 % whatever happens, as the next stage expects it.
trap 'scales_status=$?; set_dpi 96; (exit "$scales_status"); e2e_cleanup' EXIT

# The window $1 is $2 x $3 device pixels, give or take the one pixel of rounding.
check_size() {
  local geometry w h
  geometry=$(xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: //p')
  w=${geometry%x*} h=${geometry#*x}
  [ $(( w - $2 )) -ge -1 ] && [ $(( w - $2 )) -le 1 ] && [ $(( h - $3 )) -ge -1 ] && [ $(( h - $3 )) -le 1 ] ||
    die "at $percent % $4 is ${w}x$h, not the ${2}x$3 of its 100 % size times the scale"
  echo "${w}x$h"
}
# $1 scaled by the current dpi, rounded.
px() { echo $(( ($1 * dpi + 48) / 96 )); }

standin offer --offer-update 9.0.0.0 --update-env "$work/offer.env" --update-program "$tools/update_marker.exe"
folder="$work/Sonvire 缩放 & 125% 测试"
row='"title": "月光", "author": "歌手", "download_url": "https://127.0.0.1:9/1.mp3", "lrc": false, "pic": null'
kept_list='{"version": 1, "runs": [{"folder": "C:\\music\\", "write_tags": false, "lrc_encoding": "utf-8",
 "concurrent_downloads": 1, "skip_existing": false, "file_name_pattern": "{title} - {artist}", "table_rows": 3,
 "rows": [{"place": 0, '"$row"'}, {"place": 1, '"$row"'}, {"place": 2, '"$row"'}]}]}'
unpack "$folder"
sizes=()
for dpi in 96 120 144 168 192; do
  percent=$(( dpi * 100 / 96 ))
  set_dpi "$dpi"

  # The main window with the offer of the songs an earlier run left unfinished, given up (Tab to "放弃"):
  # the list goes. Then the window, its settings page, the import dialog and the About box.
  rm -f "$folder/config.ini"
  printf '%s\n' "$kept_list" >"$folder/unfinished_downloads.json"
  start_program "$folder" "$work/main-$percent.log"
  win=$(find_window "^Sonvire V" 600)
  [ -n "$win" ] || { shot "main-$percent"; cat "$work/main-$percent.log" >&2; die "no main window at $percent %"; }
  offer=$(find_window "^未完成的下载$" 300)
  [ -n "$offer" ] || { shot "offer-$percent"; cat "$work/main-$percent.log" >&2; die "no offer of the unfinished songs at $percent %"; }
  sleep 1
  import -window "$offer" "$shots/offer-$percent.png"
  xdotool key --window "$offer" Tab space
  wait_for "[ ! -e '$folder/unfinished_downloads.json' ]" 100 ||
    { shot "offer-$percent"; die "giving up the unfinished songs kept their list at $percent %"; }
  xdotool windowmove "$win" 0 0
  sleep 1.5
  size=$(check_size "$win" "$(px 620)" "$(px 470)" "the main window")
  case $dpi in
    120) [ "${size%x*}" -le 1366 ] && [ "${size#*x}" -le 768 ] || die "the window does not fit 1366 x 768 at 125 %" ;;
    144) [ "${size%x*}" -le 1920 ] && [ "${size#*x}" -le 1080 ] || die "the window does not fit 1920 x 1080 at 150 %" ;;
  esac
  sizes+=("$percent %: $size")
  import -window "$win" "$shots/main-$percent.png"
  click "$(px 50)" "$(px 112)" 1
  import -window "$win" "$shots/settings-$percent.png"
  xdotool key --window "$win" ctrl+i
  dialog=$(find_window "^导入歌单$" 100)
  [ -n "$dialog" ] || die "the import dialog did not open at $percent %"
  sleep 1
  import -window "$dialog" "$shots/import-$percent.png"
  xdotool key --window "$dialog" Escape
  wait_for "[ -z \"\$(xdotool search --onlyvisible --name '^导入歌单$' 2>/dev/null)\" ]" 100 || die "the import dialog stayed"
  xdotool key --window "$win" ctrl+a
  about=$(find_window "^About$" 100)
  [ -n "$about" ] || die "the About box did not open at $percent %"
  sleep 1
  import -window "$about" "$shots/about-$percent.png"
  xdotool key --window "$about" Return
  sleep 0.5
  end_program "$win"

  # The update dialog, closed with Escape before OK: the program then ends without its window.
  (
    # shellcheck source=/dev/null
    . "$work/offer.env"
    SONVIRE_LOOKUP_URL=$(head -n 1 "$work/offer/url")
    SONVIRE_CA_BUNDLE=$(winpath "$work/offer/ca.pem")
    export SONVIRE_LOOKUP_URL SONVIRE_CA_BUNDLE
    start_program "$folder" "$work/update-$percent.log"
    dialog=$(find_window "^Update$" 600)
    [ -n "$dialog" ] || { cat "$work/update-$percent.log" >&2; die "no update dialog at $percent %"; }
    sleep 1.5
    check_size "$dialog" "$(px 300)" "$(px 400)" "the update dialog" >/dev/null
    import -window "$dialog" "$shots/update-$percent.png"
    xdotool key --window "$dialog" Escape
    wait_for "! own_alive $program_pid" 100 || die "the program did not end after Escape in the update dialog"
  )
  timeout 60 wineserver -w || true
done
# The text grows with the window: each scale's main window is the 100 % one enlarged, up to the rendering's
# own differences (a root mean square difference of 0.077 to 0.084 here; text a point too large gives 0.125
# at 125 % and more above it).
for percent in 125 150 175 200; do
  convert "$shots/main-100.png" -resize "$percent%" "$work/enlarged.png"
  difference=$(compare -metric RMSE "$work/enlarged.png" "$shots/main-$percent.png" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p' || true)
  [ -n "$difference" ] || die "the screenshots at 100 and $percent % could not be compared"
  awk -v d="$difference" 'BEGIN { exit !(d <= 0.10) }' ||
    die "at $percent % the main window is not its 100 % layout enlarged (difference $difference)"
  sizes+=("difference at $percent %: $difference")
done
say "window sizes: ${sizes[*]}; screenshots in $shots"
