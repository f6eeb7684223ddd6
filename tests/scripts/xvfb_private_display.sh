#!/usr/bin/env bash
# scripts/xvfb-test gives every test its own X server: several started at the
# same moment all get different displays, each answers on its own display,
# the command's exit status comes back, and no server outlives its command.
set -uo pipefail
xvfb_test=$1
work=$(mktemp -d /tmp/xvfb-private.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; for f in "$work"/out.*; do echo "--- $f"; cat "$f"; done; exit 1; }

# Each command names its display and the server's pid (the only Xvfb child
# of its wrapper), then holds the display a while so that all overlap.
n=6
pids=()
for i in $(seq 1 $n); do
  "$xvfb_test" bash -c 'echo "display $DISPLAY"; xdpyinfo >/dev/null && echo answers;
                        echo "server $(pgrep -P $PPID -x Xvfb)"; sleep 2' >"$work/out.$i" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || fail "a wrapped command failed"; done

displays=$(cat "$work"/out.* | sed -n 's/^display //p' | sort)
[ "$(echo "$displays" | grep -c .)" -eq $n ] || fail "expected $n displays"
[ "$(echo "$displays" | uniq | grep -c .)" -eq $n ] || fail "two tests shared a display: $displays"
[ "$(grep -l '^answers$' "$work"/out.* | wc -l)" -eq $n ] || fail "a display did not answer"
for server in $(cat "$work"/out.* | sed -n 's/^server //p'); do
  [ -n "$server" ] || continue
  kill -0 "$server" 2>/dev/null && fail "Xvfb $server outlived its test"
done

"$xvfb_test" bash -c 'exit 7'
status=$?
[ "$status" -eq 7 ] || fail "exit status $status instead of 7"
echo "$n simultaneous tests got $n private displays"
