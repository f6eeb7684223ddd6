#!/usr/bin/env bash
# voxmold on a desktop, driven as the README tells a new user: Ctrl + mouse
# pushes the stylus 25 pixels past the block's front face, the left button
# held with Ctrl + mouse sideways carves a stroke, then Shift + mouse moves to
# another spot where the button is held still for a few seconds. The stroke
# must leave a groove in the surface layer that shows on the screen, the
# spot a pit deeper than one cell.
# Usage: voxmold_desk_sculpt.sh <voxmold> <scene_check> <source dir>
# VOXMOLD_DESK_PICTURE=<file> keeps the screenshot after the stroke (the
# README's picture, docs/desk-sculpting.png).
set -euo pipefail
voxmold=$1 scene_check=$2 source_dir=$3
# Paths given relative to where the script was started stay valid after it
# changes directory.
voxmold=$(realpath -- "$voxmold"); scene_check=$(realpath -- "$scene_check"); source_dir=$(realpath -- "$source_dir")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/voxmold_session.sh"
work=$(mktemp -d /tmp/voxmold-desk.XXXXXX)
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
# Configuration warnings are printed, to show there are none.
export HOME=$work ZOZO_HOME=$work VOXMOLD_HAPTIC_FIFO=0 ZOZODEBUGCONFIG=warnings
unset VOXMOLD_HAPTIC_DEVICE VOXMOLD_HAPTICS_CONF
# The program's desktop configuration and haptic configuration, as
# scripts/run gives them.
mkdir -p "$work/etc"
cp "$source_dir/etc/zozo.config" "$source_dir/etc/haptics.conf" "$work/etc/"

fail() {
  echo "FAIL: $*"; echo "--- stdout"; cat "$work/out"
  echo "--- stderr (without the per-pass radius)"; grep -av '^rad=' "$work/err" | grep -v '^$' | head -50
  exit 1
}

voxmold_start "$voxmold"
voxmold_windows 1
grep -aq "ERROR\|WARNING" "$work/err" && fail "configuration messages"
geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
[ "$geometry" = 1024x768 ] || fail "window $geometry, want 1024x768 (the view's 4:3)"
sleep 1
voxmold_picture "$work/before.png" || fail "no picture before the stroke"

# Mouse motion with a modifier held moves the wand; the pointer stays in
# the window, which gets the keys (there is no window manager).
move() { # move <dx> <dy> <times>: dy > 0 is up the screen (forward)
  for _ in $(seq 1 "$3"); do
    xdotool mousemove_relative -- "$1" "$((0 - $2))"; sleep 0.05
  done
}
# contact: the contact point as the space bar reports it.
contact() {
  xdotool keydown space; sleep 0.3; xdotool keyup space; sleep 0.1
  grep -a "Initial PHANToM Position: " "$work/err" | tail -n 1 | sed 's/.*Position: //'
}
# settled <what> <awk condition on x, y, z>: waits until the contact point
# meets it; $c is that point. The report is written in pieces, so a line
# read may be cut short; it counts only with three numbers that meet it.
settled() {
  c=""
  for _ in $(seq 1 40); do
    kill -0 "$pid" 2>/dev/null || fail "voxmold ended"
    c=$(contact)
    if [ -n "$c" ] && awk -v c="$c" "BEGIN { n = split(c, p, \" \"); x = p[1]; y = p[2]; z = p[3]; exit !(n == 3 && ($2)) }"; then
      return 0
    fi
    sleep 0.5
  done
  fail "contact point ($c) not $1"
}
near() { echo "(($1) - ($2)) ^ 2 < 1e-4"; } # awk: $1 within 0.01 of $2

xdotool mousemove --window "$win" 512 500
sleep 0.5
# The stylus starts 8 mm in front of the face, 0.61 mm per pixel: 13 pixels
# reach the surface, 1 more pushes 0.5 mm into the block. (Pushed deeper,
# a stroke as slow as a loaded machine makes it digs down as it goes: a
# tunnel under the face's layer, whose roof holds the tip when it pulls back.)
xdotool keydown ctrl; move 0 14 1; xdotool keyup ctrl
settled "on the front face" "$(near z 16) && $(near x 0) && $(near y 0)"; start=$c

# The tool cannot pass material it has not carved: on a slow machine the
# tip lags the wand, so the button stays down until it has caught up.
xdotool keydown ctrl; sleep 0.2; xdotool mousedown 1; sleep 0.3
move 2 0 10 # 12 mm to the right
# The stroke runs along y = 0, a cell boundary, where the groove deepens as
# anywhere else while the button is held: how deep it is at the end depends
# on how long the stroke took.
settled "at the stroke's end" "x > 12 && z < 16"; end=$c
echo "the stroke ended at $end"
xdotool mouseup 1; sleep 0.2; xdotool keyup ctrl
sleep 1
voxmold_picture "$work/after.png" || fail "no picture after the stroke"
if [ -n "${VOXMOLD_DESK_PICTURE:-}" ]; then cp "$work/after.png" "$VOXMOLD_DESK_PICTURE"; fi

# Out of the groove, up 8 mm, in again; then the button held still for
# three seconds.
xdotool keydown ctrl; move 0 -15 2; xdotool keyup ctrl
# Out of the groove before going up: moved up while still in it, the tip
# would be held by the groove's wall.
settled "out of the groove" "z > 16.5"
xdotool keydown shift; move 0 13 1; xdotool keyup shift
xdotool keydown ctrl; move 0 15 2; xdotool keyup ctrl
settled "on the face above the stroke" "y > 7 && $(near z 16)"; pit=$c
# 3 pixels more: the pit may go 2.3 mm deep.
xdotool keydown ctrl; move 0 3 1; xdotool keyup ctrl
xdotool mousedown 1; sleep 3; xdotool mouseup 1

voxmold_press Escape 0.5
voxmold_wait_exit 30
[ "$status" -eq 0 ] || fail "exit status $status"
[ -s "$work/scene.iv" ] || fail "no scene.iv"
"$scene_check" "$work/scene.iv" >"$work/census" || fail "scene.iv unreadable"

# What scene.iv holds: the stroke's cells of the surface layer are gone,
# the face beside it is not; under the spot the pit goes deeper than a cell.
python3 - "$work/census" "$start" "$end" "$pit" <<'PY' || fail "scene.iv does not hold the stroke and the pit"
import math, sys
lines = open(sys.argv[1]).read().split("\n")
boxes = [tuple(map(float, l.split())) for l in lines if l and not l.startswith("cubes")]
start, end, pit = (tuple(map(float, a.split())) for a in sys.argv[2:5])
def filled(x, y, z):
    return any(all(abs(p - b[1 + a]) < b[0] / 2 for a, p in enumerate((x, y, z))) for b in boxes)
row = math.floor(start[1])
ok = True
for cx in range(math.floor(start[0]) + 1, math.floor(end[0])):
    if filled(cx + 0.5, row + 0.5, 15.5):
        print("surface cell", (cx, row, 15), "under the stroke is still there"); ok = False
for cell in [(-3, row, 15), (math.floor(end[0]) + 3, row, 15), (5, row - 4, 15), (5, row + 4, 15)]:
    if not filled(*(c + 0.5 for c in cell)):
        print("surface cell", cell, "away from the stroke is gone"); ok = False
px, py = math.floor(pit[0]), math.floor(pit[1])
for z in (15, 14):
    if filled(px + 0.5, py + 0.5, z + 0.5):
        print("pit cell", (px, py, z), "is still there"); ok = False
print("stroke from x=%s to x=%s, pit at %s" % (start[0], end[0], pit[:2]))
sys.exit(0 if ok else 1)
PY

# What the screen showed after the stroke: inside the front face, pixels
# along the stroke differ from the face's colour, and nowhere else.
convert "$work/before.png" -depth 8 ppm:"$work/before.ppm"
convert "$work/after.png" -depth 8 ppm:"$work/after.ppm"
python3 - "$work/before.ppm" "$work/after.ppm" "$start" "$end" <<'PY' || fail "the stroke does not show as it should"
import collections, sys
def ppm(name):
    data = open(name, "rb").read()
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    return w, h, parts[4][-w * h * 3:]
w, h, before = ppm(sys.argv[1]); _, _, after = ppm(sys.argv[2])
start, end = (tuple(map(float, a.split())) for a in sys.argv[3:5])
px = lambda img, x, y: tuple(img[3 * (y * w + x):3 * (y * w + x) + 3])
# The front face: the block's most common colour (the top is foreshortened).
colours = list(zip(before[0::3], before[1::3], before[2::3]))
reds = collections.Counter(c for c in colours if c[0] > 100 and c[1] < 60)
if not reds:
    print("no block in the first picture"); sys.exit(1)
face = reds.most_common(1)[0][0]
where = [i for i, c in enumerate(colours) if c == face]
x0 = min(i % w for i in where); x1 = max(i % w for i in where) + 1
y0 = where[0] // w; y1 = where[-1] // w + 1
print("front face %dx%d pixels at (%d, %d), colour %s" % (x1 - x0, y1 - y0, x0, y0, face))
def pixel(xm, ym):  # face millimetres to a pixel; y up in the block, down on screen
    return int(x0 + (xm + 16) / 32 * (x1 - x0)), int(y0 + (16 - ym) / 32 * (y1 - y0))
def face_mm(x, y):  # and back
    return (x + 0.5 - x0) / (x1 - x0) * 32 - 16, 16 - (y + 0.5 - y0) / (y1 - y0) * 32
def differs(c): return sum(abs(a - b) for a, b in zip(c, face)) > 30
ok = True
# Along the stroke: every millimetre of the groove shows in its own column.
row_top, row_bottom = pixel(0, int(start[1]) + 1.3)[1], pixel(0, int(start[1]) - 0.3)[1]
shown = 0
for xm in range(int(start[0]) + 1, int(end[0]) - 1):
    column = pixel(xm + 0.5, 0)[0]
    if any(differs(px(after, column, y)) for y in range(row_top, row_bottom + 1)):
        shown += 1
    else:
        print("nothing shows at x = %d mm" % xm); ok = False
# Elsewhere on the face (more than 2.5 mm from the stroke), the block's colour.
def near_stroke(xm, ym):
    xc = min(max(xm, start[0]), end[0])
    return (xm - xc) ** 2 + (ym - start[1] - 0.5) ** 2 <= 2.5 ** 2
changed = [(x, y) for y in range(y0 + 2, y1 - 2) for x in range(x0 + 2, x1 - 2)
           if differs(px(after, x, y)) and not near_stroke(*face_mm(x, y))]
if changed:
    print("%d pixels away from the stroke changed, e.g. %s" % (len(changed), changed[:5])); ok = False
print("groove shows in %d columns of the stroke" % shown)
sys.exit(0 if ok else 1)
PY
echo "the desk stroke carved a groove that shows, and holding still dug a pit"
