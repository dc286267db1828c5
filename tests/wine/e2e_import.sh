#!/usr/bin/env bash
# A stage of the Windows pass (tests/wine/e2e.sh): playlist imports one after another through the real
# main.exe of the ZIP, as a user makes them (Ctrl+I, the id or address, Enter, the warning box closed), against
# the demo's KuGou and MiGu sites: the KuGou playlist 2026 (26 songs), the MiGu playlist 2026 by its page
# address (12 songs and an id that no lookup finds) and the unknown KuGou playlist 99999, in turn.
#
# Each import runs a worker thread that logs and ends; a fault there damages the heap that the whole program
# shares, and shows later as a crash or a freeze, not at the import itself. So the program makes
# SONVIRE_E2E_IMPORTS imports (21 by default) twice: once at the ordinary heap, where damage becomes a crash or a
# freeze, then under Wine's heap checking (WINEDEBUG=warn+heap), which reports a damaged or misused block when it
# meets it, and fills freed blocks so that code still using one faults at once. Such a fault in a thread's end
# (its thread_local destructors) is caught and passed over by Wine's loader, so that round also has Wine report
# every exception (warn+seh). The stage fails on a heap warning, an access violation, a crash (Wine's
# "Unhandled ..." line, which comes with its crash box), a program that ended, or a freeze: every step has a
# bound (the result within 60 s, the dialog and its box gone within 10 s, the next dialog open within 10 s).
# shellcheck source=tests/wine/e2e.sh
. "$(dirname "$0")/e2e.sh"

imports=${SONVIRE_E2E_IMPORTS:-21}
standin demo
folder="$work/Sonvire 导入 & 100% 测试"
unpack "$folder"
lookup_url=$(head -n 1 "$work/demo/url")
SONVIRE_CA_BUNDLE=$(winpath "$work/demo/ca.pem")
# The demo server is also both playlist sites, at its root.
export SONVIRE_LOOKUP_URL=$lookup_url SONVIRE_KUGOU_URL=${lookup_url%/} SONVIRE_MIGU_URL=${lookup_url%/}
export SONVIRE_CA_BUNDLE

# What is typed, the result line the import logs, and whether a warning box follows.
inputs=("2026" "https://music.migu.cn/v3/music/playlist/2026" "99999")
results=("kugou 2026: 26 ids, 26 found, 0 failed" "migu 2026: 13 ids, 12 found, 1 failed"
         "kugou 99999: 0 ids, 0 found, 0 failed")
boxes=(no yes yes)

# Whether the program is gone or Wine or its heap checking reported trouble in the log $1; says which.
trouble() {
  if ! own_alive "$program_pid"; then echo "main.exe ended"; return 0; fi
  local line
  line=$(tr -d '\r' <"$1" | grep -m 1 -E 'Unhandled|:heap:|ACCESS_VIOLATION|starting debugger' || true)
  [ -n "$line" ] && { echo "$line"; return 0; }
  return 1
}

results_logged() { tr -d '\r' <"$1" | grep -c 'INFO: Playlist import ' || true; }

# run_imports NAME WINEDEBUG: a fresh start of main.exe, $imports imports, the program closed.
run_imports() {
  local name=$1 log="$work/$1.log" i k what before dialog box round_started=$SECONDS
  WINEDEBUG=$2 start_program "$folder" "$log"
  win=$(find_window "^Sonvire V" 600)
  [ -n "$win" ] || { shot "$name-start"; cat "$log" >&2; die "$name: the main window did not appear"; }
  for (( i = 1; i <= imports; i++ )); do
    k=$(( (i - 1) % 3 ))
    before=$(results_logged "$log")
    xdotool key --window "$win" ctrl+i 2>/dev/null
    dialog=$(find_window '^导入歌单$' 100)
    [ -n "$dialog" ] || { shot "$name-$i"; die "$name, import $i: the import dialog did not open (frozen?) $(trouble "$log")"; }
    # The id field has the focus; the text is ASCII, which xdotool types as keys.
    xdotool type --delay 20 "${inputs[$k]}" 2>/dev/null
    xdotool key Return 2>/dev/null
    wait_for "[ \$(results_logged '$log') -gt $before ] || trouble '$log' >/dev/null" 600 ||
      { shot "$name-$i"; die "$name, import $i (${inputs[$k]}): no result within 60 s (frozen)"; }
    what=$(trouble "$log") && { shot "$name-$i"; die "$name, import $i (${inputs[$k]}): $what"; }
    tr -d '\r' <"$log" | grep 'INFO: Playlist import ' | tail -n 1 | grep -qF "INFO: Playlist import ${results[$k]}" ||
      die "$name, import $i: $(tr -d '\r' <"$log" | grep 'Playlist import ' | tail -n 1), not \"${results[$k]}\""
    if [ "${boxes[$k]}" = yes ]; then
      box=$(find_window '^warning$' 100)
      [ -n "$box" ] || { shot "$name-$i"; die "$name, import $i (${inputs[$k]}): no warning box $(trouble "$log")"; }
      sleep 0.2
      xdotool key --window "$box" Return 2>/dev/null
    fi
    wait_for "[ -z \"\$(xdotool search --onlyvisible --name '^(导入歌单|warning)\$' 2>/dev/null)\" ]" 100 ||
      { shot "$name-$i"; die "$name, import $i (${inputs[$k]}): the dialog or its box stays open (frozen?)"; }
    what=$(trouble "$log") && { shot "$name-$i"; die "$name, import $i (${inputs[$k]}): $what"; }
  done
  shot "$name-done"
  end_program "$win"
  what=$(tr -d '\r' <"$log" | grep -m 1 -E 'Unhandled|:heap:|ACCESS_VIOLATION|starting debugger' || true)
  [ -z "$what" ] || die "$name: on closing after $imports imports: $what"
  say "$name: $imports imports in a row, each with its result, no crash, freeze, fault or heap warning ($(( SECONDS - round_started )) s)"
}

run_imports imports -all
run_imports imports-heap-checked -all,warn+heap,warn+seh
