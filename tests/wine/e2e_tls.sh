#!/usr/bin/env bash
# A stage of the Windows pass (tests/wine/e2e.sh): main.exe refuses a lookup service whose certificate its
# authority file does not vouch for, and says why in its box and its log.
# shellcheck source=tests/wine/e2e.sh
. "$(dirname "$0")/e2e.sh"

folder="$work/Sonvire 程序 & 100% 测试"
unpack "$folder"
standin untrusted --untrusted
# The stand-in's CA file holds its trusted authority, so only the certificate itself can be refused.
SONVIRE_LOOKUP_URL=$(head -n 1 "$work/untrusted/url")
SONVIRE_CA_BUNDLE=$(winpath "$work/untrusted/ca.pem")
export SONVIRE_LOOKUP_URL SONVIRE_CA_BUNDLE
start_program "$folder" "$work/untrusted.log"
win=$(find_window "^Sonvire V" 600)
[ -n "$win" ] || { cat "$work/untrusted.log" >&2; die "the main window did not appear (untrusted stand-in)"; }
xdotool windowmove "$win" 0 0
sleep 1
click 420 58
type_text "月光"
click 550 88
refused='WARNING: 歌曲查询服务的证书无法验证：证书的颁发机构不受信任。'
wait_for "grep -qF '$refused' '$work/untrusted.log'" 300 ||
  { shot untrusted; cat "$work/untrusted.log" >&2; die "the untrusted certificate was not refused"; }
# Refused for its certificate, not for want of a server.
grep -F "$refused" "$work/untrusted.log" | grep -qiE 'certificate|SEC_E_|schannel' ||
  { cat "$work/untrusted.log" >&2; die "the lookup failed, but not on the certificate"; }
shot untrusted
end_program "$win"
! log_has 'INFO: 10$' "$work/untrusted.log" || die "songs were listed from a service with an untrusted certificate"
say "the untrusted certificate refused: $(grep -F "$refused" "$work/untrusted.log" | head -n 1 | sed 's/.*WARNING: //')"
