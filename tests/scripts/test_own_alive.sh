#!/usr/bin/env bash
# scripts/lib.sh's own_alive and end_own, on which the Windows pass's stages end what they started: a number
# is this script's running process only while its parent is this shell; another process under that number
# (a number given again after the first one ended) is neither taken for it nor ended.
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib.sh"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

sleep 30 &
mine=$!
own_alive "$mine" || fail "a running background process of this shell is not taken for its own"
end_own "$mine"
wait "$mine" 2>/dev/null
own_alive "$mine" && fail "an ended process is still taken for running"

# Another's process: started by a second shell, so its parent is not this one.
other=$(bash -c 'sleep 30 >/dev/null 2>&1 & echo $!')
own_alive "$other" && fail "a process of another shell is taken for this script's own"
end_own "$other"
kill -0 "$other" 2>/dev/null || fail "end_own ended a process that is not this script's"
kill "$other" 2>/dev/null
own_alive 1 && fail "process 1 is taken for this script's own"

[ "$failed" -eq 0 ] && echo "PASS: own_alive and end_own"
exit "$failed"
