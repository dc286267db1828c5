#!/usr/bin/env bash
# A stage of the Windows pass (tests/wine/e2e.sh): the whole update. The gate offers a signed package, OK
# installs it, Wine's cmd.exe runs update.bat through "start update.bat", and the new main.exe starts in the
# same folder; update.bat is in code page 936, as cmd reads it.
# shellcheck source=tests/wine/e2e.sh
. "$(dirname "$0")/e2e.sh"

standin offer --offer-update 9.0.0.0 --update-env "$work/offer.env" \
  --update-program "$tools/update_marker.exe"
updating="$work/更新 测试 & 50% 目录"
unpack "$updating"
# A batch cut by an earlier run: its list of unfinished downloads outlives the update, for the new version to
# offer.
printf '{"version": 1, "runs": [{"folder": "C:\\\\music\\\\", "rows": []}]}\n' >"$updating/unfinished_downloads.json"
cp "$updating/unfinished_downloads.json" "$work/unfinished_downloads.json"
start_offered "$updating" "$work/update.log"
sleep 1
shot update-dialog
# OK is the dialog's default button.
xdotool key --window "$dialog" Return 2>/dev/null
wait_for "[ -s '$updating/started.txt' ]" 1200 ||
  { shot update; cat "$work/update.log" >&2; ls -la "$updating" >&2; die "the new main.exe did not start"; }
updating_win=$(winpath "$updating")
[ "$(cat "$updating/started.txt")" = "$updating_win" ] ||
  die "the new main.exe started in $(cat "$updating/started.txt"), not in $updating_win"
cmp -s "$updating/main.exe" "$tools/update_marker.exe" || die "main.exe was not replaced by the package's"
[ ! -e "$updating/temp" ] || die "the update left its temp folder"
cmp -s "$updating/unfinished_downloads.json" "$work/unfinished_downloads.json" ||
  die "the update did not keep the list of unfinished downloads"
# cmd reads a batch file in the OEM code page, 936 here: the script names the folder in GBK bytes (its "%"
# doubled, as a batch file writes a percent sign).
gbk_folder=$(printf '%s' "${updating_win//%/%%}" | iconv -f UTF-8 -t GBK)
LC_ALL=C grep -qF "$gbk_folder" "$updating/update.bat" || die "update.bat does not name the folder in code page 936"
if iconv -f UTF-8 -t UTF-8 "$updating/update.bat" >/dev/null 2>&1; then
  die "update.bat is UTF-8, which cmd on a Chinese Windows misreads"
fi
for line in "INFO: Need to update! V9.0.0.0" "INFO: Write the update.bat!" "WARNING: Close the process, open the update.bat"; do
  grep -qF "$line" "$work/update.log" || die "the update's log lacks \"$line\""
done
say "package installed by Wine's cmd.exe running update.bat, the new main.exe started"
