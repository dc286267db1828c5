#!/usr/bin/env bash
# A stage of the Windows pass (tests/wine/e2e.sh): the real main.exe of the ZIP, unpacked into a folder whose
# path holds blanks, "&", "%" and Chinese, against the demo stand-in: config.ini created, edited and read
# back, a lookup, songs (tagged, with PNG and JPEG covers) and lyrics downloaded into the configured folder,
# the log lines in their format.
# shellcheck source=tests/wine/e2e.sh
. "$(dirname "$0")/e2e.sh"

standin demo
folder="$work/Sonvire 程序 & 100% 测试"
unpack "$folder"
lookup_url=$(head -n 1 "$work/demo/url")
export SONVIRE_LOOKUP_URL=$lookup_url
SONVIRE_CA_BUNDLE=$(winpath "$work/demo/ca.pem")
export SONVIRE_CA_BUNDLE

# First start: no config.ini, so the program writes one naming its own music folder.
start_program "$folder" "$work/first.log"
win=$(find_window "^Sonvire V" 600)
[ -n "$win" ] || { shot first-start; cat "$work/first.log" >&2; die "the main window did not appear"; }
shot first-window
end_program "$win"
folder_win=$(winpath "$folder")
config=$(iconv -f UTF-8 -t UTF-8 "$folder/config.ini") || die "config.ini is not UTF-8"
grep -qxF "music_download_path=$folder_win\\music\\"$'\r' <<<"$config" ||
  { printf '%s\n' "$config" >&2; die "config.ini does not name the program's music folder $folder_win\\music\\"; }
# The log's format: "<date> <time> <file>:<line> <LEVEL>: <message>", the messages of a first start.
grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.,]+ .*INFO: Config.ini not exists, create\.' "$work/first.log" ||
  { cat "$work/first.log" >&2; die "the first start's log lacks its lines"; }

# The user points the download folder elsewhere (a folder with Chinese in its name that does not exist yet
# is made by the program) and switches the tags on; the second start reads config.ini back.
songs="$work/下载 的 歌曲 & 100%"
mkdir -p "$songs"
songs_win=$(winpath "$songs")
printf 'music_download_path=%s\\\r\nmuiscplayer2_path=%s\r\nwrite_tags=1\r\n' "$songs_win" 'C:\Players\播放器.exe' \
  >"$folder/config.ini"
start_program "$folder" "$work/second.log"
win=$(find_window "^Sonvire V" 600)
[ -n "$win" ] || { shot second-start; cat "$work/second.log" >&2; die "the main window did not appear again"; }
xdotool windowmove "$win" 0 0
sleep 1
shot second-window
grep -qF "Config.ini exists, reading config.ini." "$work/second.log" || die "config.ini was not read back"

# The search page: the query "月光", then the get-info button: 10 hits on page 1.
click 420 58
type_text "月光"
click 550 88
wait_for "log_has 'INFO: 10\$' '$work/second.log'" 300 ||
  { shot search; cat "$work/second.log" >&2; die "the lookup found nothing"; }
sleep 1
shot search
# "歌曲一键全选" checks every row, then the download button.
click 561 416
click 561 449
wait_for "log_has 'INFO: 100\$' '$work/second.log'" 600 ||
  { shot download; cat "$work/second.log" >&2; die "the download did not end"; }
sleep 1
shot download
# Songs and lyrics in the configured folder, under names Windows allows (the quotes of "月光"来信 and
# 月光的"秘密" dropped); 月光海岸 and 月光协奏曲 have no lyrics, 月光信使 no address.
for file in "月光下的小路 - 林小雨.mp3" "月光下的小路 - 林小雨.lrc" "月光来信 - 陈默.mp3" "月光来信 - 陈默.lrc" \
            "月光海岸 - 苏晚晴.mp3" "月光协奏曲 - 白鹭乐队.mp3" "月光的秘密 - 苏晚晴.mp3" "月光的秘密 - 苏晚晴.lrc" \
            "借一束月光 - 林小雨.mp3" "借一束月光 - 林小雨.lrc"; do
  [ -s "$songs/$file" ] || { ls -la "$songs" >&2; die "$file was not downloaded into $songs_win"; }
done
for file in "月光海岸 - 苏晚晴.lrc" "月光协奏曲 - 白鹭乐队.lrc" "月光信使 - 周远山.mp3"; do
  [ ! -e "$songs/$file" ] || die "$file should not exist"
done
[ "$(head -c 3 "$songs/月光下的小路 - 林小雨.mp3")" = "ID3" ] || die "the song file is not the served MP3"
grep -qF "[ti:月光下的小路]" "$songs/月光下的小路 - 林小雨.lrc" || die "the lyrics file is not the served lyrics (UTF-8)"
# The demo's covers are PNG and JPEG by turns: both decode in the program folder (Qt's JPEG plugin found
# beside main.exe through qt.conf) and go into the tags.
grep -qaF "image/png" "$songs/月光下的小路 - 林小雨.mp3" || die "the PNG cover is not in the song's tag"
grep -qaF "image/jpeg" "$songs/月光来信 - 陈默.mp3" || die "the JPEG cover is not in the song's tag"
if grep -F "No cover for" "$work/second.log" >&2; then die "a cover was refused"; fi
if find "$songs" -name '*.XXXXXX' -o -name '*.part' | grep -q .; then die "partial files were left"; fi
end_program "$win"
# The log lines: every line of standard error is "<date> <time>,<ms>  <file>[line:<n>]  <LEVEL>: <message>".
bad=$(tr -d '\r' <"$work/second.log" | grep -vE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3}  [^ ]+\[line:[0-9]+\]  (INFO|WARNING|ERROR|CRITICAL): ' || true)
[ -z "$bad" ] || { printf '%s\n' "$bad" >&2; die "log lines not in the log's format"; }
for line in "INFO: Config.ini exists, reading config.ini." "INFO: config_init success :" "INFO: 10" "INFO: 100"; do
  grep -qF "$line" "$work/second.log" || die "the log lacks \"$line\""
done
# config.ini read back and kept: the user's folder, the player's path with its Chinese.
grep -qF "music_download_path=$songs_win\\" "$folder/config.ini" || die "config.ini lost the configured folder"
grep -qF 'muiscplayer2_path=C:\Players\播放器.exe' "$folder/config.ini" || die "config.ini lost the player's path"
say "config.ini, lookup, download of songs, lyrics and covers (PNG and JPEG), log lines"
