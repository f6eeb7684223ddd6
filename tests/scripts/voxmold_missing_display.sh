#!/usr/bin/env bash
# voxmold with two simulator pipes, the second on an X display that does not
# exist. voxmold's shell meets the other display threads in every frame
# callback; the pipe without a window must not stall them: the first window
# keeps drawing, Escape typed into it ends the program, and it exits with
# status 0 after saying which display it could not open.
set -euo pipefail
voxmold=$1
# Paths given relative to where the script was started stay valid after it
# changes directory.
voxmold=$(realpath -- "$voxmold")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/voxmold_session.sh"
work=$(mktemp -d /tmp/voxmold-nodisplay.XXXXXX)
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
export HOME=$work ZOZO_HOME=$work
cat >"$work/.zozorc" <<'CFG'
simulator y
walls simulator simulator1
walldisplay simulator - window 400x400+0+0
walldisplay simulator1 :4711
CFG

fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }

voxmold_start "$voxmold"
voxmold_windows 1
sleep 1
voxmold_press Escape 0.5
voxmold_wait_exit 30
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "VURE ERROR (ZOZOInitXDisplay): Unable to open display ':4711'" "$work/err" ||
  fail "no message about the missing display"
grep -q "VURE pipe #1 (simulator1) started" "$work/err" || fail "the second pipe never started"
echo "voxmold ran with a pipe whose display is missing and stopped cleanly at Escape"
