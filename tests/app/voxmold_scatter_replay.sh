#!/usr/bin/env bash
# voxmold replaying short button presses in cells scattered over the block:
# every press must carve, however long a frame takes to draw, and "scene.iv"
# must be byte for byte the file the recorded run wrote.
# Usage: voxmold_scatter_replay.sh <voxmold> <scene_check> <cells> <press_ms> <expected.iv.gz>
# VOXMOLD_RECORD_SCENE=<file> keeps this run's scene.iv (to record a fixture
# with long presses, which no drawing can make the program miss).
set -euo pipefail
voxmold=$1 scene_check=$2 cells=$3 press_ms=$4 expected=$5
# Paths given relative to where the script was started stay valid after it
# changes directory.
voxmold=$(realpath -- "$voxmold"); scene_check=$(realpath -- "$scene_check")
if [ -n "$expected" ]; then expected=$(realpath -- "$expected"); fi
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/voxmold_session.sh"
work=$(mktemp -d /tmp/voxmold-scatter.XXXXXX)
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
export HOME=$work ZOZO_HOME=$work
# The script's clock starts with the servo loop, before the window opens:
# the presses begin 20 s later, when the main loop surely runs.
python3 "$here/scatter_path.py" script "$work/path.txt" "$cells" "$press_ms" 10 20000
export VOXMOLD_HAPTIC_DEVICE="script:$work/path.txt" VOXMOLD_HAPTIC_FIFO=0

fail() {
  echo "FAIL: $*"; echo "--- stdout"; cat "$work/out"
  echo "--- stderr (without the per-pass radius)"; grep -av '^rad=' "$work/err" | grep -v '^$' | head -50
  exit 1
}

started=$(date +%s)
voxmold_start "$voxmold"
voxmold_windows 1
[ $(( $(date +%s) - started )) -lt 18 ] ||
  fail "voxmold took $(( $(date +%s) - started )) s to start, past the script's first press"

# The report is written in pieces: a line counts only with all three numbers.
done_at=$(python3 "$here/scatter_path.py" done)
finished=no
for _ in $(seq 1 600); do
  kill -0 $pid 2>/dev/null || fail "voxmold ended while carving"
  voxmold_press space 0.3
  last=$(grep -a "Initial PHANToM Position: " "$work/err" | tail -n 1 | sed 's/.*Position: //' || true)
  if [ -n "$last" ] && python3 -c "import sys; a=[float(v) for v in sys.argv[1].split()]; b=[float(v) for v in sys.argv[2].split()]; sys.exit(0 if len(a) == len(b) == 3 and all(abs(x-y)<1e-3 for x,y in zip(a,b)) else 1)" "$last" "$done_at"; then
    finished=yes; break
  fi
  sleep 1
done
[ "$finished" = yes ] || fail "the stylus path did not finish (last contact point: $last)"

voxmold_press Escape 0.5
voxmold_wait_exit 60
[ "$status" -eq 0 ] || fail "exit status $status"
[ -s "$work/scene.iv" ] || fail "no scene.iv"
[ -n "${VOXMOLD_RECORD_SCENE:-}" ] && cp "$work/scene.iv" "$VOXMOLD_RECORD_SCENE"

"$scene_check" "$work/scene.iv" >"$work/census" || fail "scene.iv unreadable"
want=$(python3 "$here/scatter_path.py" count "$cells")
got=$(tail -n 1 "$work/census" | awk '{print $2}')
[ "$got" = "$want" ] || fail "$got cubes in scene.iv, the carving rule gives $want: presses were lost"
if [ -n "$expected" ]; then
  gzip -dc "$expected" | cmp -s - "$work/scene.iv" ||
    fail "scene.iv differs from the recorded file $(basename "$expected")"
fi
echo "voxmold carved all $cells scattered cells ($got cubes); scene.iv is the recorded file"
