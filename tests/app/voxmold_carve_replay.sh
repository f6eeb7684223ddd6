#!/usr/bin/env bash
# voxmold replaying a recorded stylus path: it carves a pit into the block's
# front face, shows it, and writes the carved block to "scene.iv" at Escape.
# Usage: voxmold_carve_replay.sh <voxmold> <scene_check> <pipes: 1|2> [Escape|TERM|INT]
# With 2 pipes the program draws in two simulator windows; it must still end
# without deadlock and leave the same carved block. With TERM or INT the
# program is stopped by that signal instead of Escape and must leave the
# block Escape leaves, with exit status 0.
set -euo pipefail
voxmold=$1 scene_check=$2 pipes=${3:-1} stop=${4:-Escape}
# Paths given relative to where the script was started stay valid after it
# changes directory.
voxmold=$(realpath -- "$voxmold"); scene_check=$(realpath -- "$scene_check")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/voxmold_session.sh"
work=$(mktemp -d /tmp/voxmold-replay.XXXXXX)
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
export HOME=$work ZOZO_HOME=$work
# Under a sanitizer the program runs several times slower, and how many
# carves fall on each cell of the path depends on how many interaction passes
# fit into its time there: the path is played twice as slowly, and the check
# is that whatever was carved lies on the path (the exact block is checked in
# the plain build, which is the one that measures what the path carves).
slowdown=1 census=exact
if [ -n "${ZOZO_SANITIZE:-}" ]; then slowdown=2 census=subset; fi
python3 "$here/carve_path.py" script "$work/path.txt" $slowdown
export VOXMOLD_HAPTIC_DEVICE="script:$work/path.txt" VOXMOLD_HAPTIC_FIFO=0
if [ "$pipes" = 2 ]; then
  cat >"$work/.zozorc" <<'CFG'
simulator y
walls simulator simulator1
walldisplay simulator - window 512x512+0+0
walldisplay simulator1 - window 512x512+600+0
CFG
fi

fail() {
  echo "FAIL: $*"; echo "--- stdout"; cat "$work/out"
  echo "--- stderr (without the per-pass radius)"; grep -v '^rad=' "$work/err" | grep -v '^$' | head -50
  exit 1
}

voxmold_start "$voxmold"
voxmold_windows "$pipes"
# The first picture shows the block whole. Under a sanitizer the first
# frames of two pipes take a while: it is taken again until the block shows.
block_shows() {
  voxmold_picture ppm:"$work/before.ppm" &&
    python3 - "$work/before.ppm" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
a = parts[4][-w * h * 3:]
sys.exit(0 if any(a[3*i] > 100 and a[3*i+1] < 60 and a[3*i+2] < 60 for i in range(w * h)) else 1)
PY
}
for _ in $(seq 1 30); do
  sleep 1
  block_shows && break
done

# The path ends with the stylus parked at a known spot in free space; the
# space bar reports the contact point, which is then that spot. The report
# is written in pieces, so the last line read may be cut short: it counts
# only with all three numbers (a cut "40 0" of the park is not "40 0 60").
done_at=$(python3 "$here/carve_path.py" done)
finished=no
for _ in $(seq 1 120); do
  kill -0 $pid 2>/dev/null || fail "voxmold ended while carving"
  voxmold_press space 0.3
  last=$(grep -a "Initial PHANToM Position: " "$work/err" | tail -n 1 | sed 's/.*Position: //' || true)
  if [ -n "$last" ] && python3 -c "import sys; a=[float(v) for v in sys.argv[1].split()]; b=[float(v) for v in sys.argv[2].split()]; sys.exit(0 if len(a) == len(b) == 3 and all(abs(x-y)<1e-3 for x,y in zip(a,b)) else 1)" "$last" "$done_at"; then
    finished=yes; break
  fi
  sleep 1
done
[ "$finished" = yes ] || fail "the stylus path did not finish (last contact point: $last)"

# The pit shows: inside the block's outline, the picture changed. The window
# shows it from the next frame on; a slow frame (a loaded machine, a
# sanitizer) gets a few more seconds.
hole_shows() {
  voxmold_picture ppm:"$work/after.ppm" &&
    python3 - "$work/before.ppm" "$work/after.ppm" <<'PY'
import sys
def ppm(name):
    data = open(name, "rb").read()
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    return w, h, parts[4][-w * h * 3:]
w, h, a = ppm(sys.argv[1]); _, _, b = ppm(sys.argv[2])
red = [(i % w, i // w) for i in range(w * h) if a[3*i] > 100 and a[3*i+1] < 60 and a[3*i+2] < 60]
if not red:
    print("no red block in the first picture"); sys.exit(1)
x0 = min(p[0] for p in red); x1 = max(p[0] for p in red)
y0 = min(p[1] for p in red); y1 = max(p[1] for p in red)
changed = sum(1 for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)
              if sum(abs(a[3*(y*w+x)+c] - b[3*(y*w+x)+c]) for c in range(3)) > 30)
print("block %dx%d pixels, %d changed" % (x1 - x0 + 1, y1 - y0 + 1, changed))
sys.exit(0 if changed >= 10 else 1)
PY
}
hole=no
for _ in $(seq 1 10); do
  sleep 1
  if hole_shows; then hole=yes; break; fi
done

if [ "$stop" = Escape ]; then
  voxmold_quit 30
else
  kill -"$stop" "$pid"
  voxmold_wait_exit 30
  grep -q "ending as with Escape" "$work/out" || fail "SIG$stop was not taken for Escape"
fi
[ "$status" -eq 0 ] || fail "exit status $status"

[ -s "$work/scene.iv" ] || fail "no scene.iv"
"$scene_check" "$work/scene.iv" >"$work/census" || fail "scene.iv unreadable"
if [ "$census" = subset ]; then
  python3 "$here/carve_path.py" check "$work/census" subset || fail "carved off the path"
else
  python3 "$here/carve_path.py" check "$work/census" || fail "carved block is not what the path carves"
  # Every replay, on any number of pipes, leaves exactly the same cubes.
  # (VOXMOLD_RECORD_CENSUS=<file> keeps this run's census, to re-record it.)
  [ -n "${VOXMOLD_RECORD_CENSUS:-}" ] && cp "$work/census" "$VOXMOLD_RECORD_CENSUS"
  diff -q "$here/carve_replay.census" "$work/census" >/dev/null ||
    fail "scene.iv differs from the recorded replay: $(diff "$here/carve_replay.census" "$work/census" | head -5)"
fi

[ "$hole" = yes ] || fail "no visible hole"
echo "voxmold replayed the path with $pipes pipe(s), carved the pit and wrote it to scene.iv at $stop"
