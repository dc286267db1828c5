#!/usr/bin/env bash
# A stage of the Windows pass (tests/wine/e2e.sh): the update package that scripts/release.sh makes from this
# very build's release ZIP, installed into the program unpacked from that ZIP. The stand-in offers it as
# V9.0.0.0 (signed for that version with a key made here), OK installs it, Wine's cmd.exe runs update.bat, and
# the new main.exe, the release's own, replaces the old one and starts: its update gate shows the dialog again,
# and with Cancel its main window opens in the program folder.
# shellcheck source=tests/wine/e2e.sh
. "$(dirname "$0")/e2e.sh"

checkupdate=$(dirname "$SONVIRE_STANDIN")/checkupdate
[ -x "$checkupdate" ] || die "no $checkupdate (cmake --build build --target checkupdate)"
public_key=$("$checkupdate" keygen "$work/update.pub" "$work/update.key" 2>/dev/null) || die "no key pair"
CHECKUPDATE=$checkupdate SONVIRE_UPDATE_KEY=$public_key \
  bash "$e2e_root/scripts/release.sh" --zip "$zip" --key "$work/update.key" --version 9.0.0.0 \
  --out "$work/release" >"$work/release.txt" 2>&1 || { cat "$work/release.txt" >&2; die "release.sh failed"; }
package=$work/release/Sonvire-9.0.0.0-update.zip
[ -f "$package" ] && [ -s "$package.sig" ] || { cat "$work/release.txt" >&2; die "release.sh made no signed package"; }
grep -qF "checkupdate publish --signature $(cat "$package.sig") --version 9.0.0.0" "$work/release.txt" ||
  { cat "$work/release.txt" >&2; die "release.sh did not print the publish command"; }

standin offer --offer-update 9.0.0.0 --update-env "$work/offer.env" --update-package "$package" \
  --update-signature "$(cat "$package.sig")" --update-key "$public_key"
updating="$work/发布 更新 & 50% 目录"
unpack "$updating"
# The old program differs from the new one by bytes past the end of its image, which Windows does not load.
cp "$updating/main.exe" "$work/release-main.exe"
printf 'the old program' >>"$updating/main.exe"
start_offered "$updating" "$work/update.log"
sleep 1
xdotool key --window "$dialog" Return 2>/dev/null
# The old program ends once update.bat is started; the script waits 3 s, copies, waits 3 s and starts the new.
wait_for "! own_alive $program_pid" 1200 ||
  { shot update; cat "$work/update.log" >&2; die "the old program did not end"; }
for line in "INFO: Need to update! V9.0.0.0" "INFO: Extractall success, delete the zip file!" \
            "WARNING: Close the process, open the update.bat"; do
  grep -aqF -- "$line" "$work/update.log" || { tail -n 30 "$work/update.log" >&2; die "the update's log lacks \"$line\""; }
done
# The new main.exe's gate offers V9.0.0.0 again: its dialog shows that it started.
dialog=$(find_window "^Update$" 1200)
[ -n "$dialog" ] || { shot restart; ls -la "$updating" >&2; die "the new main.exe did not start"; }
cmp -s "$updating/main.exe" "$work/release-main.exe" || die "main.exe was not replaced by the package's"
[ ! -e "$updating/temp" ] || die "the update left its temp folder"
[ ! -e "$updating/sonvire-update-files.txt" ] || die "the installer's record was copied into the program"
# Every file of the package is in the program folder as the package has it.
mkdir "$work/check"
(cd "$work/check" && unzip -q "$package")
while IFS= read -r -d '' file; do
  cmp -s "$work/check/$file" "$updating/$file" || die "$file of the package is not in the program folder"
done < <(cd "$work/check" && find . -type f -print0)
sleep 1
shot update-restarted
# Cancel before OK: the new program's main window opens in the program folder, which is where it writes its
# config.ini.
xdotool key --window "$dialog" Tab 2>/dev/null
xdotool key --window "$dialog" space 2>/dev/null
wait_for "[ -f '$updating/config.ini' ]" 600 || { shot cancel; die "the new main.exe's window did not open"; }
win=$(find_window "^Sonvire V" 600)
[ -n "$win" ] || { shot cancel; die "the new main.exe's window did not appear"; }
xdotool key --window "$win" --clearmodifiers alt+F4 >/dev/null 2>&1 || true
timeout 60 wineserver -w || true
say "the release's update package installed by Wine's cmd.exe running update.bat, the new main.exe started"
