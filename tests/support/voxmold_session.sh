# Shell helpers for whole-program tests of voxmold under an X server; sourced
# by the test scripts. The caller defines fail() and sets $work (the working
# directory, where voxmold's output goes).

# voxmold_start <voxmold> [arguments...]: starts it in the background ($pid) and waits until
# its main loop runs.
voxmold_start() {
  "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 1 600); do
    grep -q "starting main loop!" "$work/out" && return 0
    kill -0 "$pid" 2>/dev/null || fail "voxmold ended before its main loop"
    sleep 0.1
  done
  fail "no main loop after 60 s"
}

# voxmold_windows <count>: waits for that many simulator windows; $wins lists
# them, $win is the first.
voxmold_windows() {
  wins=""
  for _ in $(seq 1 100); do
    wins=$(xdotool search --class ZuroZUZOSim 2>/dev/null || true)
    [ "$(echo "$wins" | grep -c .)" -ge "$1" ] && break
    sleep 0.1
  done
  [ "$(echo "$wins" | grep -c .)" -ge "$1" ] || fail "expected $1 simulator windows, got: $wins"
  win=$(echo "$wins" | head -n 1)
}

# voxmold_picture <file>: what $win shows now, written to <file> in the format
# its suffix names. A picture of a window that is gone is a failure at once:
# xwd is given the window itself (import, given a window it cannot find,
# waits for a click instead), and every capture has a deadline.
voxmold_picture() {
  kill -0 "$pid" 2>/dev/null || fail "voxmold ended before its picture was taken"
  timeout 30 xwd -silent -id "$win" >"$work/picture.xwd" &&
    timeout 30 convert xwd:"$work/picture.xwd" -strip -depth 8 "$1"
}

# voxmold_press <key> [seconds]: holds a key in $win. Keys go to the window
# under the pointer (there is no window manager), and the runtime must see a
# key held across a frame end.
voxmold_press() {
  xdotool mousemove --window "$win" 20 20
  xdotool keydown "$1"; sleep "${2:-0.4}"; xdotool keyup "$1"
}

# voxmold_wait_exit <seconds>: waits for voxmold to end; $status is its exit
# status.
voxmold_wait_exit() {
  for _ in $(seq 1 $(( $1 * 10 ))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "voxmold still running $1 s after Escape"
  wait "$pid" && status=0 || status=$?
  pid=""
}

# voxmold_quit <seconds>: presses Escape until voxmold ends, then waits for
# its exit ($status). A press shorter than a frame can go unseen when the
# machine is loaded or the program runs under a sanitizer, so one press is
# not relied on; after <seconds> of pressing it fails.
voxmold_quit() {
  for _ in $(seq 1 "$1"); do
    kill -0 "$pid" 2>/dev/null || break
    voxmold_press Escape 0.5 2>/dev/null || true
    sleep 0.5
  done
  voxmold_wait_exit 30
}
