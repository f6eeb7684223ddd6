#!/usr/bin/env bash
# voxmold as a user starts it on a desktop: it opens its simulator window,
# runs until Escape is pressed in that window, then stops and exits, printing
# its start-up and shutdown messages in order.
set -euo pipefail
voxmold=$1
# Paths given relative to where the script was started stay valid after it
# changes directory.
voxmold=$(realpath -- "$voxmold")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/voxmold_session.sh"
work=$(mktemp -d /tmp/voxmold-start.XXXXXX)
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
export HOME=$work ZOZO_HOME=$work

fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }

voxmold_start "$voxmold"
voxmold_windows 1
sleep 1
voxmold_quit 30
[ "$status" -eq 0 ] || fail "exit status $status"
# No GL error left pending by the runtime for Coin to report at its first
# render (a warning a newcomer takes for a broken install).
grep -aq "Coin warning" "$work/err" && fail "Coin warned at start"

# Standard output: the application's lines, in order.
python3 - "$work/out" "$work/err" <<'PY' || fail "messages out of order"
import sys
out = open(sys.argv[1]).read(); err = open(sys.argv[2]).read()
def in_order(text, parts):
    at = 0
    for p in parts:
        i = text.find(p, at)
        if i < 0:
            print("missing or out of order:", repr(p)); return False
        at = i + len(p)
    return True
ok = in_order(out, ["building the scene...\n", "out of app->build scene", "calling ZOZOInit...\n", "starting main loop!\n"])
ok &= in_order(err, ["VURE Multi-threaded Version 3.1.1 (Feb 4 2004)\n", "VURE pipe #0 (simulator) started: PID=",
                     "VURE Initialization successful ....\n", "VURE EXITING .....\n", "VURE child exiting (process "])
sys.exit(0 if ok else 1)
PY
echo "voxmold started, ran until Escape and stopped cleanly"
