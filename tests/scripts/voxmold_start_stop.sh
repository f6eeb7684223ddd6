#!/usr/bin/env bash
# voxmold as a user starts it on a desktop: it opens its simulator window,
# runs until Escape is pressed in that window, then stops and exits, printing
# its start-up and shutdown messages in order.
set -euo pipefail
voxmold=$1
work=$(mktemp -d /tmp/voxmold-start.XXXXXX)
trap 'kill -9 $pid 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
export HOME=$work ZOZO_HOME=$work
"$voxmold" >"$work/out" 2>"$work/err" &
pid=$!

fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }

for _ in $(seq 1 300); do
  grep -q "starting main loop!" "$work/out" && break
  kill -0 $pid 2>/dev/null || fail "voxmold ended before its main loop"
  sleep 0.1
done
grep -q "starting main loop!" "$work/out" || fail "no main loop after 30 s"

win=""
for _ in $(seq 1 100); do
  win=$(xdotool search --class ZuroZUZOSim 2>/dev/null | head -n 1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "no simulator window"
sleep 1
# Escape must be held across a frame end for the runtime to see it.
xdotool mousemove --window "$win" 20 20; xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool keydown Escape; sleep 0.5; xdotool keyup Escape

for _ in $(seq 1 300); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
kill -0 $pid 2>/dev/null && fail "voxmold still running 30 s after Escape"
wait $pid && status=0 || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"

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
